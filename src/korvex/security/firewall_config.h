// korvex_firewall_config: the whole firewall configuration of one project
// (the switch, the OWASP core rule set, custom rules and IP rules), and its
// conversions to and from the platform's document.
#pragma once

#include <string>
#include <vector>

#include "client/security/firewall_config.h"
#include "host/model.h"
#include "host/resource.h"
#include "runtime/result.h"

namespace korvex {

// A "rules" or "ip_rules" block: its list of "rule" elements.
template <class Rule>
struct RuleBlock {
  host::Tri<std::vector<Rule>> Rules;
  bool operator==(const RuleBlock&) const = default;
};

struct CRSRuleConfig {
  host::Bool Active;
  host::String Action;
  bool operator==(const CRSRuleConfig&) const = default;
};

// The ten core rule set families, each absent unless configured.
struct CRSRule {
  host::Tri<CRSRuleConfig> XSS;
  host::Tri<CRSRuleConfig> SQLI;
  host::Tri<CRSRuleConfig> LFI;
  host::Tri<CRSRuleConfig> RFI;
  host::Tri<CRSRuleConfig> RCE;
  host::Tri<CRSRuleConfig> SD;
  host::Tri<CRSRuleConfig> MA;
  host::Tri<CRSRuleConfig> PHP;
  host::Tri<CRSRuleConfig> GEN;
  host::Tri<CRSRuleConfig> JAVA;
  bool operator==(const CRSRule&) const = default;

  // The families in their fixed order, with their keys on the platform.
  struct Family {
    const char* key;
    host::Tri<CRSRuleConfig> CRSRule::*member;
  };
  static const std::vector<Family>& families();
};

struct FirewallManagedRulesets {
  host::Tri<CRSRule> OWASP;
  bool operator==(const FirewallManagedRulesets&) const = default;
};

struct FirewallCondition {
  host::String Type;
  host::String Op;
  host::Bool Neg;
  host::String Key;
  host::String Value;
  host::Tri<std::vector<std::string>> Values;
  bool operator==(const FirewallCondition&) const = default;
};

struct FirewallConditionGroup {
  host::Tri<std::vector<FirewallCondition>> Conditions;
  bool operator==(const FirewallConditionGroup&) const = default;
};

struct FirewallRateLimit {
  host::String Algo;
  host::Int64 Window;
  host::Int64 Limit;
  host::Tri<std::vector<std::string>> Keys;
  host::String Action;
  bool operator==(const FirewallRateLimit&) const = default;
};

struct FirewallRedirect {
  host::String Location;
  host::Bool Permanent;
  bool operator==(const FirewallRedirect&) const = default;
};

struct FirewallMitigate {
  host::String Action;
  host::Tri<FirewallRateLimit> RateLimit;
  host::Tri<FirewallRedirect> Redirect;
  host::String ActionDuration;
  bool operator==(const FirewallMitigate&) const = default;
};

struct FirewallRule {
  host::String ID;
  host::String Name;
  host::String Description;
  host::Bool Active;
  host::Tri<std::vector<FirewallConditionGroup>> ConditionGroup;
  host::Tri<FirewallMitigate> Action;
  bool operator==(const FirewallRule&) const = default;
};

using FirewallRules = RuleBlock<FirewallRule>;

struct FirewallIPRule {
  host::String ID;
  host::String Hostname;
  host::String IP;
  host::String Notes;
  host::String Action;
  bool operator==(const FirewallIPRule&) const = default;
};

using FirewallIPRules = RuleBlock<FirewallIPRule>;

struct FirewallConfig {
  host::String ProjectID;
  host::String TeamID;
  host::Bool Enabled;
  host::Tri<FirewallManagedRulesets> ManagedRulesets;
  host::Tri<FirewallRules> Rules;
  host::Tri<FirewallIPRules> IPRules;
  bool operator==(const FirewallConfig&) const = default;
};

// The document to send for a planned configuration. Null switches and
// "active" flags are sent as true; a condition operator that takes a list
// ("inc", "ninc") needs `values`, any other refuses them.
runtime::Result<client::FirewallConfig> toClient(const FirewallConfig& model);

// The model of a document the platform answered, steered by `ref` (the plan,
// or the prior state): what `ref` leaves null stays null where the platform
// answers the value that null stands for ("" text, false, an active rule or
// family, the untouched default of a core rule set family), and blocks that
// `ref` declares empty stay declared. Every other value is the platform's,
// so a change made outside Terraform shows in the next plan.
runtime::Result<FirewallConfig> fromClient(const client::FirewallConfig& api, const FirewallConfig& ref);

// The rule settings the platform cannot take: the operator/values pairing,
// and rate_limit / redirect outside their own actions (the platform drops
// them). Unknown values pass.
void checkFirewallRules(const FirewallConfig& cfg, host::Diagnostics& diags);

// The planned configuration with the `id` of each rule and IP rule that
// equals (but for its ID) an element of the prior state set to that
// element's ID, and unknown otherwise: an update shows new IDs only for what
// changed, wherever the unchanged rules moved in the list.
host::Value keepUnchangedRuleIDs(const host::Value& plan, const host::Value& prior);

const host::Schema& firewallConfigSchema();

}  // namespace korvex
