// The korvex_access_group_project resource: the role an access group gives on
// one project. The role changes in place; another group or project is
// another assignment.
#include <fmt/format.h>

#include "korvex/teams/access_group.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

// All known; an empty team becomes null.
AccessGroupProject convertResponseToAccessGroupProject(const client::AccessGroupProject& r) {
  return AccessGroupProject{r.AccessGroupID, teamIDValue(r.TeamID), r.ProjectID, r.Role};
}

host::LogFields assignmentFields(const AccessGroupProject& a) {
  return {{"team_id", a.TeamID.get()},
          {"access_group_id", a.AccessGroupID.get()},
          {"project_id", a.ProjectID.get()},
          {"role", a.Role.get()}};
}

}  // namespace

void readAccessGroupProject(host::Context& ctx, client::Client& c, host::StateResponse& resp,
                            const AccessGroupProject& key, OnNotFound notFound, const OpWords& words,
                            const AccessGroupProject* logged) {
  auto out = client::GetAccessGroupProject(c, ctx, key.TeamID.get(), key.AccessGroupID.get(), key.ProjectID.get());
  setStateFrom(ctx, resp, out, notFound, words, convertResponseToAccessGroupProject,
               [&](const AccessGroupProject& result) { return assignmentFields(logged ? *logged : result); });
}

namespace {

const host::Schema& accessGroupProjectSchema() {
  static const host::Schema s = schemaOf(
      "Provides an Access Group Project resource: the role the members of an access "
      "group have on one project.",
      {
        attr::string("access_group_id", Mode::Required)
            .describe("The ID of the access group.")
            .modify(planmod::requiresReplace())
            .bind(&AccessGroupProject::AccessGroupID),
        attrs::teamID("The team of the access group. Defaults to the provider's team.")
            .bind(&AccessGroupProject::TeamID),
        attrs::projectID("The project the access group gets a role on.").bind(&AccessGroupProject::ProjectID),
        attr::string("role", Mode::Required)
            .describe("The role of the access group's members on the project: ADMIN, PROJECT_DEVELOPER or "
                      "PROJECT_VIEWER.")
            .validate(validate::oneOf(accessGroupProjectRoles()))
            .bind(&AccessGroupProject::Role),
      });
  return s;
}

std::string ids(const std::string& team, const AccessGroupProject& a) {
  return fmt::format("{} {} {}", team, a.AccessGroupID.get(), a.ProjectID.get());
}

class AccessGroupProjectResource : public ModelResource<AccessGroupProject> {
 public:
  AccessGroupProjectResource() : ModelResource("_access_group_project", accessGroupProjectSchema) {}

  void create(host::Context& ctx, AccessGroupProject& plan, host::StateResponse& resp) override {
    auto out = client::CreateAccessGroupProject(client(), ctx, plan.TeamID.get(), plan.AccessGroupID.get(),
                                                plan.ProjectID.get(), plan.Role.get());
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error creating Access Group Project",
                  "Could not create Access Group Project " + ids(client().teamID(plan.TeamID.get()), plan),
                  "created Access Group"},
                 convertResponseToAccessGroupProject, assignmentFields);
  }

  void read(host::Context& ctx, AccessGroupProject& state, host::StateResponse& resp) override {
    readAccessGroupProject(ctx, client(), resp, state, OnNotFound::RemoveState,
                           {"Error reading Access Group Project",
                            "Could not get Access Group Project " + ids(state.TeamID.get(), state),
                            "read Access Group Project"},
                           &state);
  }

  void update(host::Context& ctx, AccessGroupProject& plan, const AccessGroupProject&,
              host::StateResponse& resp) override {
    auto out = client::UpdateAccessGroupProject(client(), ctx, plan.TeamID.get(), plan.AccessGroupID.get(),
                                                plan.ProjectID.get(), plan.Role.get());
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error updating Access Group Project",
                  "Could not create Access Group Project " + ids(plan.TeamID.get(), plan),
                  "updated Access Group Project"},
                 convertResponseToAccessGroupProject, assignmentFields);
  }

  void remove(host::Context& ctx, const AccessGroupProject& state, host::StateResponse& resp) override {
    client::Error err = client::DeleteAccessGroupProject(client(), ctx, state.TeamID.get(), state.AccessGroupID.get(),
                                                         state.ProjectID.get());
    deleteDone(ctx, resp.diags, err,
               {"Error deleting Access Group Project", "Could not delete Access Group " + ids(state.TeamID.get(), state),
                "deleted Access Group"},
               assignmentFields(state));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = importParts(req.id, resp.diags, "Error importing Access Group", splitInto2Or3,
                             {"team_id/access_group_id/project_id", "access_group_id/project_id"});
    if (!parts) return;
    AccessGroupProject key;
    key.TeamID = parts->teamID;
    key.AccessGroupID = parts->first;
    key.ProjectID = parts->second;
    readAccessGroupProject(ctx, client(), resp, key, OnNotFound::RemoveState,
                           {"Error reading Access Group Project", "Could not get Accesss Group " + ids(parts->teamID, key),
                            "import Access Group Project"});
  }
};

}  // namespace

std::unique_ptr<host::Resource> newAccessGroupProjectResource() {
  return std::make_unique<AccessGroupProjectResource>();
}

}  // namespace korvex
