// korvex_project_members: the users the configuration names and their roles
// on one project, as a resource (only the named members are managed) and as a
// data source (every member of the project).
#pragma once

#include <string>
#include <vector>

#include "client/teams/project_member.h"
#include "host/model.h"

namespace korvex {

struct ProjectMemberItem {
  host::String UserID;
  host::String Email;
  host::String Username;
  host::String Role;
};

struct ProjectMembers {
  host::String TeamID;
  host::String ProjectID;
  host::Tri<std::vector<ProjectMemberItem>> Members;
};

// A planned member as the platform takes it: the texts it has (empty ones left out).
client::ProjectMember toProjectMember(const ProjectMemberItem& m);

// The listed members that some reference member names: by user ID, e-mail or
// username, comparing only the texts the reference member has (an empty or
// unknown text names nobody); every listed member without a reference. In
// the platform's order.
std::vector<ProjectMemberItem> matchMembers(const std::vector<client::ProjectMember>& listed,
                                            const std::vector<ProjectMemberItem>* reference);

struct MemberDiff {
  std::vector<ProjectMemberItem> toAdd;
  std::vector<std::string> toRemove;  // user IDs
  std::vector<ProjectMemberItem> toUpdate;
};
// What an update changes, from the prior members to the planned ones: a
// planned member whose identity is known and whose user ID is in the prior
// members is kept (and updated when its role differs); every other planned
// member is added; prior members not kept are removed.
MemberDiff diffMembers(const std::vector<ProjectMemberItem>& state, const std::vector<ProjectMemberItem>& plan);

// The planned members with the identity values they left unknown taken from
// the prior member they name (by a user ID, e-mail or username they have),
// so that a role change keeps the member.
std::vector<ProjectMemberItem> keepMemberIdentity(std::vector<ProjectMemberItem> plan,
                                                  const std::vector<ProjectMemberItem>& state);

}  // namespace korvex
