// Firewall bypass rules: requests from one source IP address or CIDR range
// skip the platform's system mitigations, for one production domain of a
// project or (domain "*") for the whole project.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/client.h"

namespace client {

// The domain that stands for the whole project.
inline constexpr const char* kBypassWholeProject = "*";

struct FirewallBypassRule {
  std::string Domain;  // "*" for the whole project
  std::string SourceIp;
  bool ProjectScope = false;
};

// One rule as the platform reports it (keys capitalised as it writes them).
struct FirewallBypass {
  std::string OwnerId;
  std::string Id;
  std::string Domain;
  std::string Ip;
  bool IsProjectRule = false;
  std::string TeamID;  // the effective team, not part of the JSON
};

struct FirewallBypassList {
  std::vector<FirewallBypass> Result;
};

template <> struct RecordOf<FirewallBypassRule> { static const Record<FirewallBypassRule>& get(); };
template <> struct RecordOf<FirewallBypass> { static const Record<FirewallBypass>& get(); };
template <> struct RecordOf<FirewallBypassList> { static const Record<FirewallBypassList>& get(); };

// The rule for `rule.Domain` ("*": the whole project) and `rule.SourceIp`,
// or none when the platform does not list it. The query names the project
// and the source IP only; the domain is matched here, so a domain the project
// no longer has reads as a missing rule rather than a refused query.
Result<std::optional<FirewallBypass>> GetFirewallBypass(Client& c, runtime::Context& ctx, const std::string& teamID,
                                                        const std::string& projectID, const FirewallBypassRule& rule);
// The created rule; an answer without one is the error "no result returned".
Result<FirewallBypass> CreateFirewallBypass(Client& c, runtime::Context& ctx, const std::string& teamID,
                                            const std::string& projectID, const FirewallBypassRule& rule);
Error RemoveFirewallBypass(Client& c, runtime::Context& ctx, const std::string& teamID, const std::string& projectID,
                           const FirewallBypassRule& rule);

}  // namespace client
