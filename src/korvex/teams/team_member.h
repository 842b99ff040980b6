// korvex_team_member: a member of a team, invited by user ID or e-mail, with
// a team role, project roles and access groups; as a resource and as a data
// source.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "client/teams/team_member.h"
#include "host/model.h"
#include "host/resource.h"
#include "runtime/retry.h"

namespace korvex {

struct TeamMemberProject {
  host::String Role;
  host::String ProjectID;
  bool operator==(const TeamMemberProject& o) const { return Role == o.Role && ProjectID == o.ProjectID; }
};

struct TeamMember {
  host::String UserID;
  host::String Email;
  host::String TeamID;
  host::String Role;
  host::Tri<std::vector<TeamMemberProject>> Projects;
  host::Tri<std::vector<std::string>> AccessGroups;
  host::Bool Confirmed;
  host::String ID;  // the data source's "team_id/user_id"
};

// The answer as state. `given` holds the planned, prior or configured values:
// team_id is taken from it, and for a member who has not accepted yet the
// project roles and access groups are too (the platform does not report
// them before), each null where `given` does not know it.
TeamMember convertResponseToTeamMember(const client::TeamMember& r, const TeamMember& given);

client::TeamMemberInviteRequest toInviteTeamMemberRequest(const TeamMember& plan);
// Projects as planned, plus each prior project the plan drops with a null
// role (which takes it away); access groups as the difference of the two.
client::TeamMemberUpdateRequest toTeamMemberUpdateRequest(const TeamMember& plan, const TeamMember& state);

// Whether a member read back matches the plan: role, access groups and
// project roles. The error names what has not propagated yet.
runtime::Error checkPropagated(const TeamMember& got, const TeamMember& plan);

// Base delay and attempts of the read-back after an invitation or update,
// and of an import.
inline constexpr std::chrono::milliseconds kTeamMemberRetryBase{200};
inline constexpr int kTeamMemberWriteAttempts = 7;
inline constexpr int kTeamMemberImportAttempts = 5;

// The resource with its read-back waits replaced (tests).
std::unique_ptr<host::Resource> newTeamMemberResourceWithSleeper(runtime::Retry::Sleeper sleep);

}  // namespace korvex
