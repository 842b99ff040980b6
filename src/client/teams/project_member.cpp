#include "client/teams/project_member.h"

#include "client/teams/team_member.h"

namespace client {

const Record<ProjectMember>& RecordOf<ProjectMember>::get() {
  static const auto r = Record<ProjectMember>()
                            .field("uid", &ProjectMember::UserID, kOmitEmpty)
                            .field("username", &ProjectMember::Username, kOmitEmpty)
                            .field("email", &ProjectMember::Email, kOmitEmpty)
                            .field("role", &ProjectMember::Role);
  return r;
}

const Record<AddProjectMembersRequest>& RecordOf<AddProjectMembersRequest>::get() {
  using R = AddProjectMembersRequest;
  static const auto r = Record<R>()
                            .field("projectId", &R::ProjectID, kNotSent)
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("members", &R::Members);
  return r;
}

const Record<RemoveProjectMembersRequest>& RecordOf<RemoveProjectMembersRequest>::get() {
  using R = RemoveProjectMembersRequest;
  static const auto r = Record<R>()
                            .field("projectId", &R::ProjectID, kNotSent)
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("members", &R::Members);
  return r;
}

const Record<UpdateProjectMemberRequest>& RecordOf<UpdateProjectMemberRequest>::get() {
  static const auto r = Record<UpdateProjectMemberRequest>()
                            .field("uid", &UpdateProjectMemberRequest::UserID, kOmitEmpty)
                            .field("role", &UpdateProjectMemberRequest::Role);
  return r;
}

const Record<UpdateProjectMembersRequest>& RecordOf<UpdateProjectMembersRequest>::get() {
  using R = UpdateProjectMembersRequest;
  static const auto r = Record<R>()
                            .field("projectId", &R::ProjectID, kNotSent)
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("members", &R::Members);
  return r;
}

namespace {

struct ProjectMemberList {
  std::vector<ProjectMember> Members;
  std::optional<Pagination> Page;
};

}  // namespace

template <>
struct RecordOf<ProjectMemberList> {
  static const Record<ProjectMemberList>& get() {
    static const auto r = Record<ProjectMemberList>()
                              .field("members", &ProjectMemberList::Members)
                              .field("pagination", &ProjectMemberList::Page);
    return r;
  }
};

namespace {

std::string membersURL(Client& c, const std::string& projectID, const std::string& teamID, bool batch) {
  return c.url(batch ? "/v1/projects/{}/members/batch" : "/v1/projects/{}/members", {projectID}, teamID);
}

}  // namespace

Error AddProjectMembers(Client& c, runtime::Context& ctx, const AddProjectMembersRequest& req) {
  const std::string url = membersURL(c, req.ProjectID, req.TeamID, true);
  ctx.log().info("adding project members", {{"url", url}});
  const std::string payload = toJSON(req);
  Error err = c.doRequest(clientRequest{&ctx, "POST", url, payload, false});
  if (err) ctx.log().error("error adding project members", {{"url", url}, {"members", json::parse(payload)["members"]}});
  return err;
}

Error RemoveProjectMembers(Client& c, runtime::Context& ctx, const RemoveProjectMembersRequest& req) {
  const std::string url = membersURL(c, req.ProjectID, req.TeamID, true);
  ctx.log().info("removing project members", {{"url", url}});
  Error err = c.doRequest(clientRequest{&ctx, "DELETE", url, toJSON(req), false});
  if (err) ctx.log().error("error removing project members", {{"url", url}, {"members", req.Members}});
  return err;
}

Error UpdateProjectMembers(Client& c, runtime::Context& ctx, const UpdateProjectMembersRequest& req) {
  const std::string url = membersURL(c, req.ProjectID, req.TeamID, false);
  const std::string payload = toJSON(req);
  ctx.log().info("updating project members", {{"url", url}, {"payload", payload}});
  Error err = c.doRequest(clientRequest{&ctx, "PATCH", url, payload, false});
  if (err) ctx.log().error("error updating project members", {{"url", url}, {"members", json::parse(payload)["members"]}});
  return err;
}

Result<std::vector<ProjectMember>> ListProjectMembers(Client& c, runtime::Context& ctx,
                                                      const GetProjectMembersRequest& req) {
  std::vector<ProjectMember> out;
  std::string until;
  for (int page = 0; page < kMaxPages; ++page) {
    Query query{{"limit", "100"}};
    if (!until.empty()) query.emplace_back("until", until);
    const std::string url = c.url("/v1/projects/{}/members", {req.ProjectID}, req.TeamID, query);
    ctx.log().info("listing project members", {{"url", url}});
    Result<ProjectMemberList> list = c.request<ProjectMemberList>(clientRequest{&ctx, "GET", url, "", false});
    if (!list.ok()) {
      ctx.log().error("error getting project members", {{"url", url}});
      return list.error();
    }
    for (ProjectMember& m : list->Members) out.push_back(std::move(m));
    until = nextPage(list->Page);
    if (until.empty() || list->Members.empty()) break;
  }
  return out;
}

}  // namespace client
