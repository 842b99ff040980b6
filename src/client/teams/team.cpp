// The team record, its SAML / caching / spaces parts, and reading a team.
#include "client/teams/team.h"

namespace client {

ojson JsonCodec<SamlRoles>::encode(const SamlRoles& v, const EncodeOptions&) {
  ojson m = ojson::object();
  for (const auto& [group, role] : v) m[group] = role;
  return m;
}

bool JsonCodec<SamlRoles>::decode(const json& j, SamlRoles& out, std::string& err, bool) {
  out.clear();
  if (j.is_null()) return true;
  if (!j.is_object()) {
    err = "cannot unmarshal " + jsonTypeName(j) + " into a map";
    return false;
  }
  for (const auto& [group, value] : j.items()) {
    if (value.is_string() || value.is_null()) {  // null reads as an empty role
      out.emplace(group, value.is_string() ? value.get<std::string>() : std::string());
      continue;
    }
    // {"accessGroupId": "..."}: a valid role of another kind, not kept here.
    if (value.is_object()) {
      const json* id = findKey(value, "accessGroupId");
      if (!id || id->is_null() || id->is_string()) continue;
    }
    err = "received json is neither Role string nor AccessGroupID map";
    return false;
  }
  return true;
}

const Record<SamlConnection>& RecordOf<SamlConnection>::get() {
  static const auto r = Record<SamlConnection>().field("status", &SamlConnection::Status);
  return r;
}

const Record<SamlDirectory>& RecordOf<SamlDirectory>::get() {
  static const auto r = Record<SamlDirectory>()
                            .field("type", &SamlDirectory::Type)
                            .field("state", &SamlDirectory::State);
  return r;
}

const Record<SamlConfig>& RecordOf<SamlConfig>::get() {
  static const auto r = Record<SamlConfig>()
                            .field("connection", &SamlConfig::Connection, kOmitEmpty)
                            .field("directory", &SamlConfig::Directory, kOmitEmpty)
                            .field("enforced", &SamlConfig::Enforced)
                            .field("roles", &SamlConfig::Roles, kOmitEmpty);
  return r;
}

const Record<RemoteCaching>& RecordOf<RemoteCaching>::get() {
  static const auto r = Record<RemoteCaching>().field("enabled", &RemoteCaching::Enabled, kOmitEmpty);
  return r;
}

const Record<SpacesConfig>& RecordOf<SpacesConfig>::get() {
  static const auto r = Record<SpacesConfig>().field("enabled", &SpacesConfig::Enabled, kOmitEmpty);
  return r;
}

const Record<Team>& RecordOf<Team>::get() {
  static const auto r =
      Record<Team>()
          .field("id", &Team::ID)
          .field("name", &Team::Name)
          .field("avatar", &Team::Avatar, kOmitEmpty)
          .field("description", &Team::Description, kOmitEmpty)
          .field("slug", &Team::Slug)
          .field("sensitiveEnvironmentVariablePolicy", &Team::SensitiveEnvironmentVariablePolicy, kOmitEmpty)
          .field("emailDomain", &Team::EmailDomain, kOmitEmpty)
          .field("saml", &Team::Saml, kOmitEmpty)
          .field("inviteCode", &Team::InviteCode, kOmitEmpty)
          .field("previewDeploymentSuffix", &Team::PreviewDeploymentSuffix, kOmitEmpty)
          .field("remoteCaching", &Team::RemoteCaching, kOmitEmpty)
          .field("enablePreviewFeedback", &Team::EnablePreviewFeedback, kOmitEmpty)
          .field("enableProductionFeedback", &Team::EnableProductionFeedback, kOmitEmpty)
          .field("spaces", &Team::Spaces, kOmitEmpty)
          .field("hideIpAddresses", &Team::HideIPAddresses, kOmitEmpty)
          .field("hideIpAddressesInLogDrains", &Team::HideIPAddressesInLogDrains, kOmitEmpty);
  return r;
}

Result<Team> GetTeam(Client& c, runtime::Context& ctx, const std::string& slugOrID) {
  const std::string url = c.urlWithoutTeam("/v2/teams/{}", {slugOrID});
  ctx.log().info("getting team", {{"url", url}});
  Team team;
  clientRequest req;
  req.ctx = &ctx;
  req.method = "GET";
  req.url = url;
  if (Error e = c.doRequest(req, &team)) return e;
  return team;
}

Result<Team> TeamOf(Client& c, runtime::Context& ctx, const std::string& teamID) {
  if (!teamID.empty()) return GetTeam(c, ctx, teamID);
  return c.team();
}

}  // namespace client

// ---------------------------------------------------------------- update

namespace client {

const Record<UpdateSamlConfig>& RecordOf<UpdateSamlConfig>::get() {
  static const auto r = Record<UpdateSamlConfig>()
                            .field("enforced", &UpdateSamlConfig::Enforced)
                            .field("roles", &UpdateSamlConfig::Roles);
  return r;
}

const Record<UpdateRemoteCaching>& RecordOf<UpdateRemoteCaching>::get() {
  static const auto r = Record<UpdateRemoteCaching>().field("enabled", &UpdateRemoteCaching::Enabled);
  return r;
}

const Record<UpdateTeamRequest>& RecordOf<UpdateTeamRequest>::get() {
  using R = UpdateTeamRequest;
  static const auto r = Record<R>()
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("avatar", &R::Avatar, kOmitEmpty)
                            .field("description", &R::Description, kOmitEmpty)
                            .field("emailDomain", &R::EmailDomain, kOmitEmpty)
                            .field("name", &R::Name, kOmitEmpty)
                            .field("previewDeploymentSuffix", &R::PreviewDeploymentSuffix, kOmitEmpty)
                            .field("saml", &R::Saml, kOmitEmpty)
                            .field("slug", &R::Slug, kOmitEmpty)
                            .field("enablePreviewFeedback", &R::EnablePreviewFeedback, kOmitEmpty)
                            .field("enableProductionFeedback", &R::EnableProductionFeedback, kOmitEmpty)
                            .field("sensitiveEnvironmentVariablePolicy", &R::SensitiveEnvironmentVariablePolicy,
                                   kOmitEmpty)
                            .field("remoteCaching", &R::RemoteCaching, kOmitEmpty)
                            .field("hideIpAddresses", &R::HideIPAddresses, kOmitEmpty)
                            .field("hideIpAddressesInLogDrains", &R::HideIPAddressesInLogDrains, kOmitEmpty);
  return r;
}

Result<Team> UpdateTeam(Client& c, runtime::Context& ctx, const UpdateTeamRequest& req) {
  const std::string url = c.urlWithoutTeam("/v2/teams/{}", {req.TeamID});
  const std::string payload = toJSON(req);
  ctx.log().info("updating team", {{"url", url}, {"payload", payload}});
  std::string body;
  if (Error e = c.doRequestBody(clientRequest{&ctx, "PATCH", url, payload, false}, body)) return e;
  if (body.empty()) return Team{};
  auto team = fromJSON<Team>(body);
  if (!team.ok()) return Error::make("error unmarshaling response " + body + ": " + team.error().text());
  return team;
}

}  // namespace client
