#include "client/teams/access_group.h"

namespace client {

const Record<AccessGroup>& RecordOf<AccessGroup>::get() {
  static const auto r = Record<AccessGroup>()
                            .field("accessGroupId", &AccessGroup::AccessGroupID)
                            .field("teamId", &AccessGroup::TeamID)
                            .field("name", &AccessGroup::Name)
                            .field("createdAt", &AccessGroup::CreatedAt, kOmitEmpty);
  return r;
}

const Record<AccessGroupProject>& RecordOf<AccessGroupProject>::get() {
  static const auto r = Record<AccessGroupProject>()
                            .field("teamId", &AccessGroupProject::TeamID)
                            .field("accessGroupId", &AccessGroupProject::AccessGroupID)
                            .field("projectId", &AccessGroupProject::ProjectID)
                            .field("role", &AccessGroupProject::Role);
  return r;
}

namespace {

struct NameBody {
  std::string Name;
};
struct RoleBody {
  std::string Role;
  std::string ProjectID;
};

}  // namespace

template <>
struct RecordOf<NameBody> {
  static const Record<NameBody>& get() {
    static const auto r = Record<NameBody>().field("name", &NameBody::Name);
    return r;
  }
};
template <>
struct RecordOf<RoleBody> {
  static const Record<RoleBody>& get() {
    static const auto r =
        Record<RoleBody>().field("role", &RoleBody::Role).field("projectId", &RoleBody::ProjectID, kOmitEmpty);
    return r;
  }
};

namespace {

template <class R>
Result<R> withTeam(Client& c, Result<R> out, const std::string& teamID) {
  if (out.ok()) out->TeamID = c.teamID(teamID);
  return out;
}

}  // namespace

Result<AccessGroup> GetAccessGroup(Client& c, runtime::Context& ctx, const std::string& accessGroupID,
                                   const std::string& teamID) {
  const std::string url = c.url("/v1/access-groups/{}", {accessGroupID}, teamID);
  ctx.log().info("getting access group", {{"url", url}});
  Result<AccessGroup> out = c.request<AccessGroup>(clientRequest{&ctx, "GET", url, "", false});
  if (!out.ok()) return Error::wrap("unable to get access group: ", out.error());
  return withTeam(c, std::move(out), teamID);
}

Result<AccessGroup> CreateAccessGroup(Client& c, runtime::Context& ctx, const std::string& teamID,
                                      const std::string& name) {
  const std::string url = c.url("/v1/access-groups", {}, teamID);
  const std::string payload = toJSON(NameBody{name});
  ctx.log().info("creating access group", {{"url", url}, {"payload", payload}});
  return withTeam(c, c.request<AccessGroup>(clientRequest{&ctx, "POST", url, payload, false}), teamID);
}

Result<AccessGroup> UpdateAccessGroup(Client& c, runtime::Context& ctx, const std::string& accessGroupID,
                                      const std::string& teamID, const std::string& name) {
  const std::string url = c.url("/v1/access-groups/{}", {accessGroupID}, teamID);
  const std::string payload = toJSON(NameBody{name});
  ctx.log().info("updating access group", {{"url", url}, {"payload", payload}});
  return withTeam(c, c.request<AccessGroup>(clientRequest{&ctx, "POST", url, payload, false}), teamID);
}

Error DeleteAccessGroup(Client& c, runtime::Context& ctx, const std::string& accessGroupID, const std::string& teamID) {
  const std::string url = c.url("/v1/access-groups/{}", {accessGroupID}, teamID);
  ctx.log().info("deleting access group", {{"url", url}});
  return c.doRequest(clientRequest{&ctx, "DELETE", url, "", false});
}

Result<AccessGroupProject> CreateAccessGroupProject(Client& c, runtime::Context& ctx, const std::string& teamID,
                                                    const std::string& accessGroupID, const std::string& projectID,
                                                    const std::string& role) {
  const std::string url = c.url("/v1/access-groups/{}/projects", {accessGroupID}, teamID);
  const std::string payload = toJSON(RoleBody{role, projectID});
  ctx.log().info("creating access group project", {{"url", url}, {"payload", payload}});
  return withTeam(c, c.request<AccessGroupProject>(clientRequest{&ctx, "POST", url, payload, false}), teamID);
}

Result<AccessGroupProject> GetAccessGroupProject(Client& c, runtime::Context& ctx, const std::string& teamID,
                                                 const std::string& accessGroupID, const std::string& projectID) {
  const std::string url = c.url("/v1/access-groups/{}/projects/{}", {accessGroupID, projectID}, teamID);
  ctx.log().info("getting access group project", {{"url", url}});
  Result<AccessGroupProject> out = c.request<AccessGroupProject>(clientRequest{&ctx, "GET", url, "", false});
  if (!out.ok()) return Error::wrap("unable to get access group project: ", out.error());
  return out;
}

Result<AccessGroupProject> UpdateAccessGroupProject(Client& c, runtime::Context& ctx, const std::string& teamID,
                                                    const std::string& accessGroupID, const std::string& projectID,
                                                    const std::string& role) {
  const std::string url = c.url("/v1/access-groups/{}/projects/{}", {accessGroupID, projectID}, teamID);
  const std::string payload = toJSON(RoleBody{role, ""});
  ctx.log().info("updating access group project", {{"url", url}, {"payload", payload}});
  return withTeam(c, c.request<AccessGroupProject>(clientRequest{&ctx, "PATCH", url, payload, false}), teamID);
}

Error DeleteAccessGroupProject(Client& c, runtime::Context& ctx, const std::string& teamID,
                               const std::string& accessGroupID, const std::string& projectID) {
  const std::string url = c.url("/v1/access-groups/{}/projects/{}", {accessGroupID, projectID}, teamID);
  ctx.log().info("deleting access group project", {{"url", url}});
  return c.doRequest(clientRequest{&ctx, "DELETE", url, "", false});
}

}  // namespace client
