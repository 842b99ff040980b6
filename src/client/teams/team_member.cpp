#include "client/teams/team_member.h"

namespace client {

const Record<ProjectRole>& RecordOf<ProjectRole>::get() {
  static const auto r =
      Record<ProjectRole>().field("projectId", &ProjectRole::ProjectID).field("role", &ProjectRole::Role);
  return r;
}

const Record<TeamMemberInviteRequest>& RecordOf<TeamMemberInviteRequest>::get() {
  using R = TeamMemberInviteRequest;
  static const auto r = Record<R>()
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("uid", &R::UserID, kOmitEmpty)
                            .field("email", &R::Email, kOmitEmpty)
                            .field("role", &R::Role, kOmitEmpty)
                            .field("projects", &R::Projects, kOmitEmpty)
                            .field("accessGroups", &R::AccessGroups, kOmitEmpty);
  return r;
}

const Record<TeamMemberInviteResponse>& RecordOf<TeamMemberInviteResponse>::get() {
  using R = TeamMemberInviteResponse;
  static const auto r = Record<R>()
                            .field("uid", &R::UserID)
                            .field("email", &R::Email)
                            .field("username", &R::Username)
                            .field("role", &R::Role);
  return r;
}

const Record<TeamMemberUpdateRequest>& RecordOf<TeamMemberUpdateRequest>::get() {
  using R = TeamMemberUpdateRequest;
  static const auto r = Record<R>()
                            .field("uid", &R::UserID, kNotSent)
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("role", &R::Role)
                            .field("projects", &R::Projects, kOmitEmpty)
                            .field("accessGroupsToAdd", &R::AccessGroupsToAdd, kOmitEmpty)
                            .field("accessGroupsToRemove", &R::AccessGroupsToRemove, kOmitEmpty);
  return r;
}

const Record<TeamMemberAccessGroup>& RecordOf<TeamMemberAccessGroup>::get() {
  static const auto r = Record<TeamMemberAccessGroup>()
                            .field("id", &TeamMemberAccessGroup::ID)
                            .field("name", &TeamMemberAccessGroup::Name);
  return r;
}

const Record<TeamMember>& RecordOf<TeamMember>::get() {
  static const auto r = Record<TeamMember>()
                            .field("confirmed", &TeamMember::Confirmed)
                            .field("role", &TeamMember::Role)
                            .field("uid", &TeamMember::UserID)
                            .field("email", &TeamMember::Email)
                            .field("projects", &TeamMember::Projects)
                            .field("accessGroups", &TeamMember::AccessGroups);
  return r;
}

namespace {

struct TeamMemberList {
  std::vector<TeamMember> Members;
};
struct ProjectRoleList {
  std::vector<ProjectRole> Projects;
  std::optional<Pagination> Page;
};

}  // namespace

const Record<Pagination>& RecordOf<Pagination>::get() {
  static const auto r = Record<Pagination>().field("next", &Pagination::Next);
  return r;
}

std::string nextPage(const std::optional<Pagination>& p) {
  if (!p) return "";
  if (p->Next.is_string()) return p->Next.get<std::string>();
  if (p->Next.is_number_integer()) return p->Next.dump();
  return "";
}
template <>
struct RecordOf<TeamMemberList> {
  static const Record<TeamMemberList>& get() {
    static const auto r = Record<TeamMemberList>().field("members", &TeamMemberList::Members);
    return r;
  }
};
template <>
struct RecordOf<ProjectRoleList> {
  static const Record<ProjectRoleList>& get() {
    static const auto r = Record<ProjectRoleList>()
                              .field("projects", &ProjectRoleList::Projects)
                              .field("pagination", &ProjectRoleList::Page);
    return r;
  }
};

Result<TeamMemberInviteResponse> InviteTeamMember(Client& c, runtime::Context& ctx,
                                                  const TeamMemberInviteRequest& req) {
  const std::string url = c.urlWithoutTeam("/v1/teams/{}/members", {req.TeamID});
  ctx.log().info("inviting user", {{"url", url}, {"user", req.UserID}, {"email", req.Email}, {"role", req.Role}});
  return c.request<TeamMemberInviteResponse>(clientRequest{&ctx, "POST", url, toJSON(req), false});
}

Error UpdateTeamMember(Client& c, runtime::Context& ctx, const TeamMemberUpdateRequest& req) {
  const std::string url = c.urlWithoutTeam("/v1/teams/{}/members/{}", {req.TeamID, req.UserID});
  ctx.log().info("updating team member", {{"url", url}, {"user", req.UserID}, {"role", req.Role}});
  return c.doRequest(clientRequest{&ctx, "PATCH", url, toJSON(req), false});
}

Error RemoveTeamMember(Client& c, runtime::Context& ctx, const std::string& teamID, const std::string& userID) {
  const std::string url = c.urlWithoutTeam("/v2/teams/{}/members/{}", {teamID, userID});
  ctx.log().info("removing user", {{"url", url}, {"user", userID}});
  return c.doRequest(clientRequest{&ctx, "DELETE", url, "", false});
}

Result<TeamMember> GetTeamMember(Client& c, runtime::Context& ctx, const std::string& teamID,
                                 const std::string& userID) {
  const std::string url =
      c.urlWithoutTeam("/v2/teams/{}/members", {teamID}, {{"limit", "1"}, {"filterByUserIds", userID}});
  ctx.log().info("getting team member", {{"url", url}});
  Result<TeamMemberList> list = c.request<TeamMemberList>(clientRequest{&ctx, "GET", url, "", false});
  if (!list.ok()) return list.error();
  if (list->Members.empty()) return Error::api(APIError{"not_found", "Team member not found", 404, "", 0});
  TeamMember member = std::move(list->Members.front());
  if (!member.Confirmed || (member.Role != "DEVELOPER" && member.Role != "CONTRIBUTOR")) return member;

  member.Projects.clear();
  std::string until;
  for (int page = 0; page < kMaxPages; ++page) {
    Query query{{"limit", "100"}};
    if (!until.empty()) query.emplace_back("until", until);
    const std::string purl = c.urlWithoutTeam("/v1/teams/{}/members/{}/projects", {teamID, userID}, query);
    Result<ProjectRoleList> roles = c.request<ProjectRoleList>(clientRequest{&ctx, "GET", purl, "", false});
    if (!roles.ok()) return roles.error();
    for (ProjectRole& p : roles->Projects) member.Projects.push_back(std::move(p));
    until = nextPage(roles->Page);
    if (until.empty() || roles->Projects.empty()) break;
  }
  return member;
}

}  // namespace client
