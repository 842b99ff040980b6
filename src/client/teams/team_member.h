// Team members: invitations, the member's team role, project roles and
// access groups, and removal. The team is always in the path.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "client/client.h"

namespace client {

// One project role of a member. In an update, an absent role (null) takes the
// project role away.
struct ProjectRole {
  std::string ProjectID;            // "projectId"
  std::optional<std::string> Role;  // "role", always written
};

struct TeamMemberInviteRequest {
  std::string TeamID;  // the path, not sent
  std::string UserID;  // "uid"; this and the rest left out when empty
  std::string Email;
  std::string Role;
  std::vector<ProjectRole> Projects;
  std::vector<std::string> AccessGroups;
};

struct TeamMemberInviteResponse {
  std::string UserID;  // "uid"
  std::string Email;
  std::string Username;
  std::string Role;
};

struct TeamMemberUpdateRequest {
  std::string UserID;  // the path, not sent
  std::string TeamID;  // the path, not sent
  std::string Role;    // always written
  std::vector<ProjectRole> Projects;               // left out when empty
  std::vector<std::string> AccessGroupsToAdd;      // left out when empty
  std::vector<std::string> AccessGroupsToRemove;   // left out when empty
};

struct TeamMemberAccessGroup {
  std::string ID;    // "id"
  std::string Name;  // "name"
};

struct TeamMember {
  bool Confirmed = false;
  std::string Role;
  std::string UserID;  // "uid"
  std::string Email;
  std::vector<ProjectRole> Projects;
  std::vector<TeamMemberAccessGroup> AccessGroups;
};

// The "pagination" of a listing: "next" is where the next page starts (sent
// back as "until"), null on the last page.
struct Pagination {
  json Next;
};
// The "until" value of the next page, empty when there is none.
std::string nextPage(const std::optional<Pagination>& p);
// Pages a listing follows at most, a guard against a list that never ends.
inline constexpr int kMaxPages = 100;

template <> struct RecordOf<Pagination> { static const Record<Pagination>& get(); };
template <> struct RecordOf<ProjectRole> { static const Record<ProjectRole>& get(); };
template <> struct RecordOf<TeamMemberInviteRequest> { static const Record<TeamMemberInviteRequest>& get(); };
template <> struct RecordOf<TeamMemberInviteResponse> { static const Record<TeamMemberInviteResponse>& get(); };
template <> struct RecordOf<TeamMemberUpdateRequest> { static const Record<TeamMemberUpdateRequest>& get(); };
template <> struct RecordOf<TeamMemberAccessGroup> { static const Record<TeamMemberAccessGroup>& get(); };
template <> struct RecordOf<TeamMember> { static const Record<TeamMember>& get(); };

// POST "/v1/teams/{team}/members".
Result<TeamMemberInviteResponse> InviteTeamMember(Client& c, runtime::Context& ctx,
                                                  const TeamMemberInviteRequest& req);
// PATCH "/v1/teams/{team}/members/{user}"; the answer is not read.
Error UpdateTeamMember(Client& c, runtime::Context& ctx, const TeamMemberUpdateRequest& req);
// DELETE "/v2/teams/{team}/members/{user}".
Error RemoveTeamMember(Client& c, runtime::Context& ctx, const std::string& teamID, const std::string& userID);
// The member as the team's member list shows it ("/v2/teams/{team}/members",
// filtered to the user). No member: an APIError 404 "not_found" - "Team member
// not found". A confirmed DEVELOPER or CONTRIBUTOR gets its project roles from
// "/v1/teams/{team}/members/{user}/projects", every page of them.
Result<TeamMember> GetTeamMember(Client& c, runtime::Context& ctx, const std::string& teamID,
                                 const std::string& userID);

}  // namespace client
