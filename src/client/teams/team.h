// Team settings: the update of a team (the record and reading it live in
// client/client.h with the pipeline).
#pragma once

#include <map>
#include <optional>
#include <string>

#include "client/client.h"

namespace client {

struct UpdateSamlConfig {
  bool Enforced = false;                                    // "enforced", always written
  std::optional<std::map<std::string, std::string>> Roles;  // "roles", null when absent
};

// Remote Caching as an update sends it: "enabled" is null when not set.
struct UpdateRemoteCaching {
  std::optional<bool> Enabled;  // "enabled"
};

// Every body key is left out when empty or absent.
struct UpdateTeamRequest {
  std::string TeamID;  // the path, not sent
  std::string Avatar;  // the digest of an uploaded file
  std::string Description;
  std::string EmailDomain;
  std::string Name;
  std::string PreviewDeploymentSuffix;
  std::optional<UpdateSamlConfig> Saml;
  std::string Slug;
  std::string EnablePreviewFeedback;
  std::string EnableProductionFeedback;
  std::string SensitiveEnvironmentVariablePolicy;
  std::optional<UpdateRemoteCaching> RemoteCaching;
  std::optional<bool> HideIPAddresses;
  std::optional<bool> HideIPAddressesInLogDrains;
};

template <> struct RecordOf<UpdateSamlConfig> { static const Record<UpdateSamlConfig>& get(); };
template <> struct RecordOf<UpdateRemoteCaching> { static const Record<UpdateRemoteCaching>& get(); };
template <> struct RecordOf<UpdateTeamRequest> { static const Record<UpdateTeamRequest>& get(); };

// PATCH "/v2/teams/{id}"; the team is in the path, no team query. An answer
// without content gives an empty Team.
Result<Team> UpdateTeam(Client& c, runtime::Context& ctx, const UpdateTeamRequest& req);

}  // namespace client
