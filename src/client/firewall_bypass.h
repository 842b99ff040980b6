// Firewall bypass rules: requests from one source IP address or CIDR range
// skip the platform's system mitigations, for one production domain of a
// project or (domain "*") for the whole project.
#pragma once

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

}  // namespace client
