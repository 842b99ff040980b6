// The firewall configuration of a project: one document (the switch, the
// managed rule sets with the core rule set families, custom rules and IP
// rules) that the platform reads and replaces whole.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"

namespace client {

struct ManagedRule {
  bool Active = false;
};

struct CoreRuleSet {
  bool Active = false;
  std::string Action;
};

struct FirewallCondition {
  std::string Type;
  std::string Op;
  bool Neg = false;
  std::string Key;  // always sent, also when empty
  json Value;       // a string, or a list of strings for "inc" and "ninc"
};

struct FirewallConditionGroup {
  std::vector<FirewallCondition> Conditions;
};

struct FirewallRateLimit {
  std::string Algo;
  int64_t Window = 0;
  int64_t Limit = 0;
  std::vector<std::string> Keys;
  std::string Action;
};

struct FirewallRedirect {
  std::string Location;
  bool Permanent = false;
};

struct FirewallMitigate {
  std::string Action;
  std::optional<FirewallRateLimit> RateLimit;
  std::optional<FirewallRedirect> Redirect;
  std::string ActionDuration;
};

struct FirewallAction {
  FirewallMitigate Mitigate;
};

struct FirewallRule {
  std::string ID;
  std::string Name;
  std::string Description;
  bool Active = false;
  std::vector<FirewallConditionGroup> ConditionGroup;
  FirewallAction Action;
};

struct FirewallIPRule {
  std::string ID;
  std::string Hostname;
  std::string IP;
  std::string Notes;
  std::string Action;
};

struct FirewallConfig {
  std::string ProjectID;  // travels in the query
  std::string TeamID;     // the effective team, not part of the JSON
  bool Enabled = false;
  std::map<std::string, ManagedRule> ManagedRulesets;
  std::vector<FirewallRule> Rules;
  std::vector<FirewallIPRule> IPRules;
  std::map<std::string, CoreRuleSet> CRS;
};

template <> struct RecordOf<ManagedRule> { static const Record<ManagedRule>& get(); };
template <> struct RecordOf<CoreRuleSet> { static const Record<CoreRuleSet>& get(); };
template <> struct RecordOf<FirewallCondition> { static const Record<FirewallCondition>& get(); };
template <> struct RecordOf<FirewallConditionGroup> { static const Record<FirewallConditionGroup>& get(); };
template <> struct RecordOf<FirewallRateLimit> { static const Record<FirewallRateLimit>& get(); };
template <> struct RecordOf<FirewallRedirect> { static const Record<FirewallRedirect>& get(); };
template <> struct RecordOf<FirewallMitigate> { static const Record<FirewallMitigate>& get(); };
template <> struct RecordOf<FirewallAction> { static const Record<FirewallAction>& get(); };
template <> struct RecordOf<FirewallRule> { static const Record<FirewallRule>& get(); };
template <> struct RecordOf<FirewallIPRule> { static const Record<FirewallIPRule>& get(); };
template <> struct RecordOf<FirewallConfig> { static const Record<FirewallConfig>& get(); };

// The answer of a PUT: the configuration now in force.
struct PutFirewallConfigResponse {
  FirewallConfig Active;
};
template <> struct RecordOf<PutFirewallConfigResponse> { static const Record<PutFirewallConfigResponse>& get(); };

// GET the configuration in force; TeamID of the answer is the effective team.
Result<FirewallConfig> GetFirewallConfig(Client& c, runtime::Context& ctx, const std::string& projectID,
                                         const std::string& teamID);
// PUT a whole configuration (project and team from the record); answers the
// configuration now in force, TeamID set to the effective team.
Result<FirewallConfig> PutFirewallConfig(Client& c, runtime::Context& ctx, const FirewallConfig& cfg);

}  // namespace client
