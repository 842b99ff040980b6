/*
 * Ties the microfrontend group structs to the JSON keys the platform reads and writes. The records
 * nest: the listing holds entries, an entry holds a group and its projects, and a project holds
 * its microfrontends settings, so decoding the outermost type walks through the others. Each
 * record is a function-local static, built once and safe to ask for from several threads.
 */
#include "client/microfrontend_group.h"

namespace client {

// The group, project and enabled keys carry no flag and are written whatever their value, while
// the default-app, route and observability keys are dropped when empty. The team key is spelled
// team_id, unlike its camel-case neighbours.
const Record<MicrofrontendGroupMembership>& RecordOf<MicrofrontendGroupMembership>::get() {
  static const auto r =
      Record<MicrofrontendGroupMembership>()
          .field("microfrontendsGroupId", &MicrofrontendGroupMembership::MicrofrontendGroupID)
          .field("isDefaultApp", &MicrofrontendGroupMembership::IsDefaultApp, kOmitEmpty)
          .field("defaultRoute", &MicrofrontendGroupMembership::DefaultRoute, kOmitEmpty)
          .field("routeObservabilityToThisProject", &MicrofrontendGroupMembership::RouteObservabilityToThisProject,
                 kOmitEmpty)
          .field("projectId", &MicrofrontendGroupMembership::ProjectID)
          .field("enabled", &MicrofrontendGroupMembership::Enabled)
          .field("team_id", &MicrofrontendGroupMembership::TeamID);
  return r;
}

// Enabled has no kOmitEmpty on purpose of the call: its value is false when a project leaves, and
// dropping it would leave the body without its instruction.
const Record<MicrofrontendGroupLeaveRequest>& RecordOf<MicrofrontendGroupLeaveRequest>::get() {
  static const auto r = Record<MicrofrontendGroupLeaveRequest>()
                            .field("projectId", &MicrofrontendGroupLeaveRequest::ProjectID)
                            .field("enabled", &MicrofrontendGroupLeaveRequest::Enabled);
  return r;
}

// These are the settings as answered for one project; the group is a list of ids here, where the
// written form has a single id.
const Record<MicrofrontendGroupMembershipResponseAPI>& RecordOf<MicrofrontendGroupMembershipResponseAPI>::get() {
  static const auto r =
      Record<MicrofrontendGroupMembershipResponseAPI>()
          .field("groupIds", &MicrofrontendGroupMembershipResponseAPI::GroupIds)
          .field("enabled", &MicrofrontendGroupMembershipResponseAPI::Enabled)
          .field("isDefaultApp", &MicrofrontendGroupMembershipResponseAPI::IsDefaultApp)
          .field("defaultRoute", &MicrofrontendGroupMembershipResponseAPI::DefaultRoute)
          .field("routeObservabilityToThisProject",
                 &MicrofrontendGroupMembershipResponseAPI::RouteObservabilityToThisProject)
          .field("team_id", &MicrofrontendGroupMembershipResponseAPI::TeamID)
          .field("updatedAt", &MicrofrontendGroupMembershipResponseAPI::UpdatedAt);
  return r;
}

// The outer id is the project's, not the group's.
const Record<MicrofrontendGroupMembershipsResponseAPI>& RecordOf<MicrofrontendGroupMembershipsResponseAPI>::get() {
  static const auto r = Record<MicrofrontendGroupMembershipsResponseAPI>()
                            .field("id", &MicrofrontendGroupMembershipsResponseAPI::ID)
                            .field("microfrontends", &MicrofrontendGroupMembershipsResponseAPI::Microfrontends);
  return r;
}

const Record<MicrofrontendGroupListingGroup>& RecordOf<MicrofrontendGroupListingGroup>::get() {
  static const auto r = Record<MicrofrontendGroupListingGroup>()
                            .field("id", &MicrofrontendGroupListingGroup::ID)
                            .field("name", &MicrofrontendGroupListingGroup::Name)
                            .field("slug", &MicrofrontendGroupListingGroup::Slug)
                            .field("team_id", &MicrofrontendGroupListingGroup::TeamID);
  return r;
}

// Decoding an entry relies on the records of both its parts, so a key changed there changes what
// the listing yields.
const Record<MicrofrontendGroupListingEntry>& RecordOf<MicrofrontendGroupListingEntry>::get() {
  static const auto r = Record<MicrofrontendGroupListingEntry>()
                            .field("group", &MicrofrontendGroupListingEntry::Group)
                            .field("projects", &MicrofrontendGroupListingEntry::Projects);
  return r;
}

const Record<MicrofrontendGroupsAPIResponse>& RecordOf<MicrofrontendGroupsAPIResponse>::get() {
  static const auto r =
      Record<MicrofrontendGroupsAPIResponse>().field("groups", &MicrofrontendGroupsAPIResponse::Groups);
  return r;
}

}  // namespace client
