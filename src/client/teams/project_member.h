// Project members: users of the project's team with a role on one project,
// added, removed and updated in batches.
#pragma once

#include <string>
#include <vector>

#include "client/client.h"

namespace client {

struct ProjectMember {
  std::string UserID;    // "uid", left out when empty
  std::string Username;  // "username", left out when empty
  std::string Email;     // "email", left out when empty
  std::string Role;      // "role"
};

struct AddProjectMembersRequest {
  std::string ProjectID;  // the path, not sent
  std::string TeamID;     // the team query, not sent
  std::vector<ProjectMember> Members;
};

struct RemoveProjectMembersRequest {
  std::string ProjectID;
  std::string TeamID;
  std::vector<std::string> Members;  // user IDs
};

struct UpdateProjectMemberRequest {
  std::string UserID;  // "uid", left out when empty
  std::string Role;    // "role"
};

struct UpdateProjectMembersRequest {
  std::string ProjectID;
  std::string TeamID;
  std::vector<UpdateProjectMemberRequest> Members;
};

struct GetProjectMembersRequest {
  std::string ProjectID;
  std::string TeamID;
};

template <> struct RecordOf<ProjectMember> { static const Record<ProjectMember>& get(); };
template <> struct RecordOf<AddProjectMembersRequest> { static const Record<AddProjectMembersRequest>& get(); };
template <> struct RecordOf<RemoveProjectMembersRequest> { static const Record<RemoveProjectMembersRequest>& get(); };
template <> struct RecordOf<UpdateProjectMemberRequest> { static const Record<UpdateProjectMemberRequest>& get(); };
template <> struct RecordOf<UpdateProjectMembersRequest> { static const Record<UpdateProjectMembersRequest>& get(); };

// POST "/v1/projects/{project}/members/batch".
Error AddProjectMembers(Client& c, runtime::Context& ctx, const AddProjectMembersRequest& req);
// DELETE "/v1/projects/{project}/members/batch" with the user IDs.
Error RemoveProjectMembers(Client& c, runtime::Context& ctx, const RemoveProjectMembersRequest& req);
// PATCH "/v1/projects/{project}/members".
Error UpdateProjectMembers(Client& c, runtime::Context& ctx, const UpdateProjectMembersRequest& req);
// Every member of the project: GET "/v1/projects/{project}/members", pages of
// 100, following the listing's pagination to the last page.
Result<std::vector<ProjectMember>> ListProjectMembers(Client& c, runtime::Context& ctx,
                                                      const GetProjectMembersRequest& req);

}  // namespace client
