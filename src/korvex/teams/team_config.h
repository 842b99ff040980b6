// korvex_team_config: the settings of an existing team, as a resource (which
// takes the team under management; creating it is an update, deleting it
// forgets it) and as a data source.
#pragma once

#include <map>
#include <string>

#include "client/teams/team.h"
#include "host/diag.h"
#include "host/model.h"

namespace korvex {

struct TeamRemoteCaching {
  host::Bool Enabled;
};

struct TeamSaml {
  host::Bool Enforced;
  host::Tri<std::map<std::string, std::string>> Roles;
  host::String AccessGroupID;
};

struct TeamConfig {
  host::String ID;
  host::Tri<std::map<std::string, std::string>> Avatar;
  host::String Name;
  host::String Slug;
  host::String Description;
  host::String InviteCode;
  host::String SensitiveEnvironmentVariablePolicy;
  host::String EmailDomain;
  host::String PreviewDeploymentSuffix;
  host::Tri<TeamRemoteCaching> RemoteCaching;
  host::String EnablePreviewFeedback;
  host::String EnableProductionFeedback;
  host::Bool HideIPAddresses;
  host::Bool HideIPAddressesInLogDrains;
  host::Tri<TeamSaml> Saml;
};

// The answer as state; `avatar` is kept as given (the plan's, the prior
// state's, or null for the data source).
TeamConfig convertResponseToTeamConfig(const client::Team& t,
                                       const host::Tri<std::map<std::string, std::string>>& avatar);

// The update of the whole planned configuration. `avatarDigest` is the
// uploaded avatar's digest (empty: none); the slug is sent only when it
// differs from `priorSlug`.
client::UpdateTeamRequest toUpdateTeamRequest(const TeamConfig& plan, const std::string& avatarDigest,
                                              const std::string& priorSlug);

// Splits an avatar entry ("size~sha") and returns the digest, or adds the
// parse error under `summary` and returns nothing.
std::optional<std::string> avatarDigest(const std::string& value, const std::string& summary,
                                        host::Diagnostics& diags);

}  // namespace korvex
