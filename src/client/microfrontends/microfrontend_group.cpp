/*
 * Manages microfrontend groups and the projects in them. Groups are created, renamed and deleted
 * through the team's address, but a single group is read by fetching the team's whole listing and
 * picking it out, and a membership is then looked up inside that group. Joining, changing and
 * leaving all go through one PATCH on the project, whose body depends on the Enabled flag. Group
 * calls resolve the team first and stop when there is none.
 */
#include "client/microfrontends/microfrontend_group.h"

namespace client {

// Describes the body for joining a group or changing a membership, and also the membership part of
// a logged group. team_id has no kOmitEmpty, so it appears even when cleared.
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

// In the code below this record serves to print a group to the log; groups themselves are put
// together from the listing or from a short answer.
const Record<MicrofrontendGroup>& RecordOf<MicrofrontendGroup>::get() {
  static const auto r = Record<MicrofrontendGroup>()
                            .field("id", &MicrofrontendGroup::ID)
                            .field("name", &MicrofrontendGroup::Name)
                            .field("slug", &MicrofrontendGroup::Slug)
                            .field("team_id", &MicrofrontendGroup::TeamID)
                            .field("projects", &MicrofrontendGroup::Projects)
                            .field("defaultApp", &MicrofrontendGroup::DefaultApp);
  return r;
}

// A leaving project sends just these two keys. Marking enabled as kOmitEmpty could drop the false
// that makes it leave.
const Record<MicrofrontendGroupLeaveRequest>& RecordOf<MicrofrontendGroupLeaveRequest>::get() {
  static const auto r = Record<MicrofrontendGroupLeaveRequest>()
                            .field("projectId", &MicrofrontendGroupLeaveRequest::ProjectID)
                            .field("enabled", &MicrofrontendGroupLeaveRequest::Enabled);
  return r;
}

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

// Decodes both a project within the listing and the answer to a membership PATCH, so a change here
// affects reading and writing alike.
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

const Record<MicrofrontendGroupListingEntry>& RecordOf<MicrofrontendGroupListingEntry>::get() {
  static const auto r = Record<MicrofrontendGroupListingEntry>()
                            .field("group", &MicrofrontendGroupListingEntry::Group)
                            .field("projects", &MicrofrontendGroupListingEntry::Projects);
  return r;
}

// The outermost type of the listing; the records above decode its entries in turn.
const Record<MicrofrontendGroupsAPIResponse>& RecordOf<MicrofrontendGroupsAPIResponse>::get() {
  static const auto r =
      Record<MicrofrontendGroupsAPIResponse>().field("groups", &MicrofrontendGroupsAPIResponse::Groups);
  return r;
}

namespace {

// The group as create and rename answer it: without its team and projects, which is why fromAnswer
// needs the team from the caller.
struct GroupAnswer {
  std::string ID;
  std::string Name;
  std::string Slug;
};
// Creating and renaming use different keys for the name, hence two request types.
struct CreateGroupRequest {
  std::string NewMicrofrontendsGroupName;
};
struct CreateGroupResponse {
  GroupAnswer NewMicrofrontendsGroup;
};
struct UpdateGroupRequest {
  std::string Name;
};
struct UpdateGroupResponse {
  GroupAnswer UpdatedMicrofrontendsGroup;
};

}  // namespace

// The unnamed namespace is closed around these specialisations because they must be declared in a
// namespace that encloses the primary template.
template <>
struct RecordOf<GroupAnswer> {
  static const Record<GroupAnswer>& get() {
    static const auto r = Record<GroupAnswer>()
                              .field("id", &GroupAnswer::ID)
                              .field("name", &GroupAnswer::Name)
                              .field("slug", &GroupAnswer::Slug);
    return r;
  }
};
template <>
struct RecordOf<CreateGroupRequest> {
  static const Record<CreateGroupRequest>& get() {
    static const auto r =
        Record<CreateGroupRequest>().field("newMicrofrontendsGroupName", &CreateGroupRequest::NewMicrofrontendsGroupName);
    return r;
  }
};
template <>
struct RecordOf<CreateGroupResponse> {
  static const Record<CreateGroupResponse>& get() {
    static const auto r =
        Record<CreateGroupResponse>().field("newMicrofrontendsGroup", &CreateGroupResponse::NewMicrofrontendsGroup);
    return r;
  }
};
template <>
struct RecordOf<UpdateGroupRequest> {
  static const Record<UpdateGroupRequest>& get() {
    static const auto r = Record<UpdateGroupRequest>().field("name", &UpdateGroupRequest::Name);
    return r;
  }
};
template <>
struct RecordOf<UpdateGroupResponse> {
  static const Record<UpdateGroupResponse>& get() {
    static const auto r = Record<UpdateGroupResponse>().field("updatedMicrofrontendsGroup",
                                                              &UpdateGroupResponse::UpdatedMicrofrontendsGroup);
    return r;
  }
};

namespace {

// Builds a 404 of the client's own making for a group or project absent from a listing that was
// itself fetched successfully. Callers can then test the status code as they would for an answer
// from the platform.
Error notFound(const std::string& message) {
  APIError e;
  e.Code = "not_found";
  e.Message = message;
  e.StatusCode = 404;
  return Error::api(std::move(e));
}

// The team of a group call, or the error when there is none.
Result<std::string> groupTeam(Client& c, const std::string& teamID) {
  std::string team = c.teamID(teamID);
  // Checked after the client has resolved the id, and before a URL is built: an empty team would
  // give a path such as "/teams//microfrontends".
  if (team.empty()) return Error::make("team_id is required");
  return team;
}

// Projects and DefaultApp stay empty in the result, so a caller who needs the members has to read
// the group again.
MicrofrontendGroup fromAnswer(const GroupAnswer& a, const std::string& team) {
  MicrofrontendGroup g;
  g.ID = a.ID;
  g.Name = a.Name;
  g.Slug = a.Slug;
  g.TeamID = team;
  return g;
}

// Turns JSON text into a value so that the log shows an object instead of one long quoted string:
// {"id":"a"} becomes an object with the key id.
nlohmann::json logValue(const std::string& text) {
  auto j = parseJSON(text);
  // Text that does not parse is logged as a plain string, so logging cannot make the call fail.
  if (!j.ok()) return text;
  return j.value();
}

}  // namespace

Result<MicrofrontendGroup> CreateMicrofrontendGroup(Client& c, runtime::Context& ctx, const std::string& teamID,
                                                    const std::string& name) {
  auto team = groupTeam(c, teamID);
  if (!team.ok()) return team.error();
  ctx.log().info("creating microfrontend group", {{"microfrontend_group_name", name}, {"team_id", *team}});
  // The team is already in the path, so the URL is built without adding it a second time.
  const std::string url = c.urlWithoutTeam("/teams/{}/microfrontends", {*team});
  // Creation is a PATCH on the team's microfrontends collection, not a POST; the new name in the
  // body stands for the group to make.
  auto out = c.request<CreateGroupResponse>(
      clientRequest{&ctx, "PATCH", url, toJSON(CreateGroupRequest{name}), false});
  if (!out.ok()) return out.error();
  return fromAnswer(out->NewMicrofrontendsGroup, *team);
}

// Only the name can be changed: group.ID and the team select the group through the path, and the
// other fields of the argument are not sent.
Result<MicrofrontendGroup> UpdateMicrofrontendGroup(Client& c, runtime::Context& ctx, const MicrofrontendGroup& group) {
  auto team = groupTeam(c, group.TeamID);
  if (!team.ok()) return team.error();
  const std::string url = c.urlWithoutTeam("/teams/{}/microfrontends/{}", {*team, group.ID});
  const std::string payload = toJSON(UpdateGroupRequest{group.Name});
  ctx.log().info("updating microfrontend group", {{"url", url}, {"payload", payload}});
  auto out = c.request<UpdateGroupResponse>(clientRequest{&ctx, "PATCH", url, payload, false});
  if (!out.ok()) return out.error();
  // Name and slug come from the answer, so the caller gets what the platform stored rather than
  // what was asked for.
  return fromAnswer(out->UpdatedMicrofrontendsGroup, *team);
}

// Needs only the ID and the team of the group passed in; its members are neither checked nor
// removed here first.
Error DeleteMicrofrontendGroup(Client& c, runtime::Context& ctx, const MicrofrontendGroup& group) {
  auto team = groupTeam(c, group.TeamID);
  if (!team.ok()) return team.error();
  const std::string url = c.urlWithoutTeam("/teams/{}/microfrontends/{}", {*team, group.ID});
  ctx.log().info("deleting microfrontend group", {{"url", url}});
  return c.doRequest(clientRequest{&ctx, "DELETE", url, "", false});
}

// Picks one group out of a listing without any request, and reshapes its projects into memberships
// keyed by project id. The caller passes the team already resolved, as it is copied into the group
// and each membership. Gives nullopt when no entry has the id.
std::optional<MicrofrontendGroup> findMicrofrontendGroup(const MicrofrontendGroupsAPIResponse& listing,
                                                         const std::string& groupID, const std::string& teamID) {
  for (const MicrofrontendGroupListingEntry& entry : listing.Groups) {
    if (entry.Group.ID != groupID) continue;
    MicrofrontendGroup g;
    g.ID = entry.Group.ID;
    g.Name = entry.Group.Name;
    g.Slug = entry.Group.Slug;
    // Taken from the argument, not from the entry's own team_id.
    g.TeamID = teamID;
    for (const MicrofrontendGroupMembershipsResponseAPI& p : entry.Projects) {
      MicrofrontendGroupMembership m;
      // A listed project does not repeat the group in a form used here, so the id searched for is
      // filled in.
      m.MicrofrontendGroupID = groupID;
      m.ProjectID = p.ID;
      m.TeamID = teamID;
      m.Enabled = p.Microfrontends.Enabled;
      m.IsDefaultApp = p.Microfrontends.IsDefaultApp;
      m.DefaultRoute = p.Microfrontends.DefaultRoute;
      m.RouteObservabilityToThisProject = p.Microfrontends.RouteObservabilityToThisProject;
      // Assigning by key means that a project listed twice keeps its last entry.
      g.Projects[p.ID] = m;
      // With projects p1 (false) and p2 (true), DefaultApp becomes p2's membership. If none is
      // marked it stays default-built with an empty ProjectID, and if several are, the last one
      // wins.
      if (m.IsDefaultApp) g.DefaultApp = m;
    }
    // The search ends at the first matching group, even one without projects.
    return g;
  }
  return std::nullopt;
}

// Reads the whole listing for the team, since the group is found by searching it. A failed request
// returns the client's error, while a listing without the group returns the 404 built above, so
// the two cases stay distinct.
Result<MicrofrontendGroup> GetMicrofrontendGroup(Client& c, runtime::Context& ctx, const std::string& groupID,
                                                 const std::string& teamID) {
  auto team = groupTeam(c, teamID);
  if (!team.ok()) return team.error();
  // This address has no place for the team in its path, so it is handed to url(), unlike in the
  // calls that change a group.
  const std::string url = c.url("/v1/microfrontends/groups", {}, *team);
  ctx.log().info("getting microfrontend group", {{"url", url}});
  auto listing = c.request<MicrofrontendGroupsAPIResponse>(clientRequest{&ctx, "GET", url, "", false});
  if (!listing.ok()) return listing.error();
  ctx.log().info("getting microfrontend group", {{"out", logValue(toJSON(*listing))}});
  auto group = findMicrofrontendGroup(*listing, groupID, *team);
  if (!group) return notFound("microfrontend group not found");
  ctx.log().info("returning microfrontend group", {{"r", logValue(toJSON(*group))}});
  return *group;
}

// Finds a membership by reading its group first. There are two ways to get a 404, an absent group
// and a group without the project, and only the message tells them apart.
Result<MicrofrontendGroupMembership> GetMicrofrontendGroupMembership(Client& c, runtime::Context& ctx,
                                                                     const std::string& teamID,
                                                                     const std::string& groupID,
                                                                     const std::string& projectID) {
  ctx.log().info("getting microfrontend group",
                 {{"project_id", projectID}, {"group_id", groupID}, {"team_id", c.teamID(teamID)}});
  auto group = GetMicrofrontendGroup(c, ctx, groupID, teamID);
  if (!group.ok()) return group.error();
  ctx.log().info("getting microfrontend group membership",
                 {{"project_id", projectID}, {"group", logValue(toJSON(*group))}});
  // find() is used because operator[] would insert an empty membership and hide that the project
  // is not a member.
  auto it = group->Projects.find(projectID);
  if (it == group->Projects.end()) return notFound("the project " + projectID + " is not in the microfrontend group");
  return it->second;
}

// Writes a project's microfrontends setting. For group g1, project p1 and Enabled true, it patches
// /projects/p1/microfrontends with microfrontendsGroupId g1, projectId p1, enabled true and an
// empty team_id; with Enabled false the body has only projectId p1 and enabled false.
Result<MicrofrontendGroupMembership> PatchMicrofrontendGroupMembership(Client& c, runtime::Context& ctx,
                                                                       const MicrofrontendGroupMembership& m) {
  const std::string url = c.url("/projects/{}/microfrontends", {m.ProjectID}, m.TeamID);
  std::string payload;
  if (m.Enabled) {
    // A copy is changed because m is const and its TeamID is still needed for the result; the team
    // itself goes into the URL.
    MicrofrontendGroupMembership body = m;
    body.TeamID.clear();
    payload = toJSON(body);
  } else {
    // The group id and the route settings are left out when leaving.
    payload = toJSON(MicrofrontendGroupLeaveRequest{m.ProjectID, false});
  }
  ctx.log().info("updating microfrontend group membership", {{"url", url}, {"payload", payload}});
  auto out = c.request<MicrofrontendGroupMembershipsResponseAPI>(clientRequest{&ctx, "PATCH", url, payload, false});
  if (!out.ok()) return out.error();
  MicrofrontendGroupMembership r;
  // The ids come from the request and the settings from the answer, so the result shows what the
  // platform now holds for the project named by the caller.
  r.MicrofrontendGroupID = m.MicrofrontendGroupID;
  r.ProjectID = m.ProjectID;
  // The resolved team is stored, which may differ from the TeamID passed in when that was empty.
  r.TeamID = c.teamID(m.TeamID);
  r.Enabled = out->Microfrontends.Enabled;
  r.IsDefaultApp = out->Microfrontends.IsDefaultApp;
  r.DefaultRoute = out->Microfrontends.DefaultRoute;
  r.RouteObservabilityToThisProject = out->Microfrontends.RouteObservabilityToThisProject;
  return r;
}

Result<MicrofrontendGroupMembership> AddOrUpdateMicrofrontendGroupMembership(Client& c, runtime::Context& ctx,
                                                                             MicrofrontendGroupMembership m) {
  ctx.log().info("adding / updating microfrontend project to group",
                 {{"is_default_app", m.IsDefaultApp}, {"project_id", m.ProjectID}, {"group_id", m.MicrofrontendGroupID}});
  // Selects the full body in the patch call whatever the caller had set; m is taken by value, so
  // the caller's own copy is untouched.
  m.Enabled = true;
  return PatchMicrofrontendGroupMembership(c, ctx, m);
}

Result<MicrofrontendGroupMembership> RemoveMicrofrontendGroupMembership(Client& c, runtime::Context& ctx,
                                                                        const MicrofrontendGroupMembership& m) {
  ctx.log().info("removing microfrontend project from group",
                 {{"project_id", m.ProjectID}, {"group_id", m.MicrofrontendGroupID}, {"team_id", m.TeamID}});
  // Starts from a fresh membership so that the default-app, route and observability settings of m
  // are not carried along.
  MicrofrontendGroupMembership leave;
  // Not sent when leaving, but the patch call copies it into the result.
  leave.MicrofrontendGroupID = m.MicrofrontendGroupID;
  leave.ProjectID = m.ProjectID;
  leave.TeamID = m.TeamID;
  // This value selects the short leave body.
  leave.Enabled = false;
  return PatchMicrofrontendGroupMembership(c, ctx, leave);
}

}  // namespace client
