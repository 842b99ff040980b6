// korvex_firewall_bypass: one firewall bypass rule, for a production domain
// of a project or ("*") for the whole project.
#pragma once

#include <optional>
#include <string>

#include "client/security/firewall_bypass.h"
#include "host/model.h"
#include "host/resource.h"

namespace korvex {

struct FirewallBypassRule {
  host::String ID;
  host::String ProjectID;
  host::String TeamID;
  host::String Domain;
  host::String SourceIp;
};

// The state of a rule the platform reports. `teamID` is the team the
// provider addressed (the rule's owner may be a user, never a team to send).
FirewallBypassRule responseToBypassRule(const client::FirewallBypass& b, const std::string& teamID);

// An import ID "team_id/bypass_rule_id": split at the first "/" only, then
// the rule ID at every "#": "project#ip" (domain "*") or "project#domain#ip".
struct BypassID {
  std::string teamID;
  std::string projectID;
  std::string domain;
  std::string sourceIp;
};
std::optional<BypassID> splitBypassID(const std::string& id);

const host::Schema& firewallBypassSchema();

}  // namespace korvex
