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

}  // namespace client
