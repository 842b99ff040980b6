// Microfrontend groups, and a project's membership in one (its microfrontends
// setting). The platform keeps no membership object: memberships are written
// through the project and read back from the team's group listing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"

namespace client {

struct MicrofrontendGroupMembership {
  std::string MicrofrontendGroupID;  // "microfrontendsGroupId"
  bool IsDefaultApp = false;
  std::string DefaultRoute;
  bool RouteObservabilityToThisProject = false;
  std::string ProjectID;
  bool Enabled = false;
  std::string TeamID;  // "team_id", empty in every request
};

struct MicrofrontendGroup {
  std::string ID;
  std::string Name;
  std::string Slug;
  std::string TeamID;
  std::map<std::string, MicrofrontendGroupMembership> Projects;
  MicrofrontendGroupMembership DefaultApp;
};

// The listing of a team's groups.
struct MicrofrontendGroupMembershipResponseAPI {
  std::vector<std::string> GroupIds;
  bool Enabled = false;
  bool IsDefaultApp = false;
  std::string DefaultRoute;
  bool RouteObservabilityToThisProject = false;
  std::string TeamID;
  int64_t UpdatedAt = 0;
};
struct MicrofrontendGroupMembershipsResponseAPI {
  std::string ID;  // the project
  MicrofrontendGroupMembershipResponseAPI Microfrontends;
};
struct MicrofrontendGroupListingGroup {
  std::string ID;
  std::string Name;
  std::string Slug;
  std::string TeamID;
};
struct MicrofrontendGroupListingEntry {
  MicrofrontendGroupListingGroup Group;
  std::vector<MicrofrontendGroupMembershipsResponseAPI> Projects;
};
struct MicrofrontendGroupsAPIResponse {
  std::vector<MicrofrontendGroupListingEntry> Groups;
};

// The body that takes a project out of its group.
struct MicrofrontendGroupLeaveRequest {
  std::string ProjectID;
  bool Enabled = false;
};

template <> struct RecordOf<MicrofrontendGroupMembership> { static const Record<MicrofrontendGroupMembership>& get(); };
template <> struct RecordOf<MicrofrontendGroup> { static const Record<MicrofrontendGroup>& get(); };
template <> struct RecordOf<MicrofrontendGroupLeaveRequest> { static const Record<MicrofrontendGroupLeaveRequest>& get(); };
template <> struct RecordOf<MicrofrontendGroupMembershipResponseAPI> {
  static const Record<MicrofrontendGroupMembershipResponseAPI>& get();
};
template <> struct RecordOf<MicrofrontendGroupMembershipsResponseAPI> {
  static const Record<MicrofrontendGroupMembershipsResponseAPI>& get();
};
template <> struct RecordOf<MicrofrontendGroupListingGroup> { static const Record<MicrofrontendGroupListingGroup>& get(); };
template <> struct RecordOf<MicrofrontendGroupListingEntry> { static const Record<MicrofrontendGroupListingEntry>& get(); };
template <> struct RecordOf<MicrofrontendGroupsAPIResponse> { static const Record<MicrofrontendGroupsAPIResponse>& get(); };

// The group calls need a team: the given one, else the client's default team;
// with neither they fail at once with "team_id is required".
Result<MicrofrontendGroup> CreateMicrofrontendGroup(Client& c, runtime::Context& ctx, const std::string& teamID,
                                                    const std::string& name);
// Renames group.ID to group.Name; the answer has no default app and no projects.
Result<MicrofrontendGroup> UpdateMicrofrontendGroup(Client& c, runtime::Context& ctx, const MicrofrontendGroup& group);
Error DeleteMicrofrontendGroup(Client& c, runtime::Context& ctx, const MicrofrontendGroup& group);
// The group assembled from the team's listing, with its member projects and
// default app (the last project marked as default app). A group missing from
// the listing is a 404 APIError ("microfrontend group not found").
Result<MicrofrontendGroup> GetMicrofrontendGroup(Client& c, runtime::Context& ctx, const std::string& groupID,
                                                 const std::string& teamID);
// The group's "projects" entry for one project. A project outside the group
// is a 404 APIError.
Result<MicrofrontendGroupMembership> GetMicrofrontendGroupMembership(Client& c, runtime::Context& ctx,
                                                                     const std::string& teamID,
                                                                     const std::string& groupID,
                                                                     const std::string& projectID);

// Writes a project's microfrontends setting: the whole membership when
// m.Enabled, else only {"projectId", "enabled": false}. The result carries
// m's group, project and team (given, else the default team) and the
// platform's flags and route.
Result<MicrofrontendGroupMembership> PatchMicrofrontendGroupMembership(Client& c, runtime::Context& ctx,
                                                                       const MicrofrontendGroupMembership& m);
// The patch with Enabled true.
Result<MicrofrontendGroupMembership> AddOrUpdateMicrofrontendGroupMembership(Client& c, runtime::Context& ctx,
                                                                             MicrofrontendGroupMembership m);
// The patch with Enabled false and only the group, project and team.
Result<MicrofrontendGroupMembership> RemoveMicrofrontendGroupMembership(Client& c, runtime::Context& ctx,
                                                                        const MicrofrontendGroupMembership& m);

// Assembles one group from a listing; nullopt when the listing lacks it.
std::optional<MicrofrontendGroup> findMicrofrontendGroup(const MicrofrontendGroupsAPIResponse& listing,
                                                         const std::string& groupID, const std::string& teamID);

}  // namespace client
