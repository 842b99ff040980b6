// The korvex_access_group_project resource: the role an access group gives on
// one project. The role changes in place; another group or project is
// another assignment.
#include <fmt/format.h>

#include "korvex/teams/access_group.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

AccessGroupProject convertResponseToAccessGroupProject(const client::AccessGroupProject& r) {
  AccessGroupProject a;
  a.AccessGroupID = r.AccessGroupID;
  a.TeamID = teamIDValue(r.TeamID);
  a.ProjectID = r.ProjectID;
  a.Role = r.Role;
  return a;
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

host::LogFields assignmentFields(const AccessGroupProject& a) {
  return {{"team_id", a.TeamID.get()},
          {"access_group_id", a.AccessGroupID.get()},
          {"project_id", a.ProjectID.get()},
          {"role", a.Role.get()}};
}

std::string ids(const std::string& team, const std::string& group, const std::string& project) {
  return fmt::format("{} {} {}", team, group, project);
}

class AccessGroupProjectResource : public ResourceBase {
 public:
  std::string typeSuffix() const override { return "_access_group_project"; }
  host::Schema schema() const override { return accessGroupProjectSchema(); }
  bool supportsImport() const override { return true; }

  void create(host::Context& ctx, const host::CreateRequest& req, host::StateResponse& resp) override {
    AccessGroupProject plan;
    if (!req.plan.get(plan, resp.diags)) return;
    auto out = client::CreateAccessGroupProject(client(), ctx, plan.TeamID.get(), plan.AccessGroupID.get(),
                                                plan.ProjectID.get(), plan.Role.get());
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error creating Access Group Project",
                  fmt::format("Could not create Access Group Project {}",
                              ids(client().teamID(plan.TeamID.get()), plan.AccessGroupID.get(), plan.ProjectID.get())),
                  "created Access Group"},
                 convertResponseToAccessGroupProject, assignmentFields);
  }

  void read(host::Context& ctx, const host::ReadRequest& req, host::StateResponse& resp) override {
    AccessGroupProject state;
    if (!req.state.get(state, resp.diags)) return;
    auto out = client::GetAccessGroupProject(client(), ctx, state.TeamID.get(), state.AccessGroupID.get(),
                                             state.ProjectID.get());
    setStateFrom(ctx, resp, out, OnNotFound::RemoveState,
                 {"Error reading Access Group Project",
                  fmt::format("Could not get Access Group Project {}",
                              ids(state.TeamID.get(), state.AccessGroupID.get(), state.ProjectID.get())),
                  "read Access Group Project"},
                 convertResponseToAccessGroupProject, assignmentFields(state));
  }

  void update(host::Context& ctx, const host::UpdateRequest& req, host::StateResponse& resp) override {
    AccessGroupProject plan;
    if (!req.plan.get(plan, resp.diags)) return;
    auto out = client::UpdateAccessGroupProject(client(), ctx, plan.TeamID.get(), plan.AccessGroupID.get(),
                                                plan.ProjectID.get(), plan.Role.get());
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error updating Access Group Project",
                  fmt::format("Could not create Access Group Project {}",
                              ids(plan.TeamID.get(), plan.AccessGroupID.get(), plan.ProjectID.get())),
                  "updated Access Group Project"},
                 convertResponseToAccessGroupProject, assignmentFields);
  }

  void remove(host::Context& ctx, const host::DeleteRequest& req, host::StateResponse& resp) override {
    AccessGroupProject state;
    if (!req.state.get(state, resp.diags)) return;
    client::Error err = client::DeleteAccessGroupProject(client(), ctx, state.TeamID.get(), state.AccessGroupID.get(),
                                                         state.ProjectID.get());
    deleteDone(ctx, resp.diags, err,
               {"Error deleting Access Group Project",
                fmt::format("Could not delete Access Group {}",
                            ids(state.TeamID.get(), state.AccessGroupID.get(), state.ProjectID.get())),
                "deleted Access Group"},
               assignmentFields(state));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = splitInto2Or3(req.id);
    if (!parts) {
      resp.diags.addError("Error importing Access Group",
                          invalidImportID(req.id, {"team_id/access_group_id/project_id", "access_group_id/project_id"}));
      return;
    }
    auto out = client::GetAccessGroupProject(client(), ctx, parts->teamID, parts->first, parts->second);
    setStateFrom(ctx, resp, out, OnNotFound::RemoveState,
                 {"Error reading Access Group Project",
                  fmt::format("Could not get Accesss Group {}", ids(parts->teamID, parts->first, parts->second)),
                  "import Access Group Project"},
                 convertResponseToAccessGroupProject, assignmentFields);
  }
};

}  // namespace

std::unique_ptr<host::Resource> newAccessGroupProjectResource() {
  return std::make_unique<AccessGroupProjectResource>();
}

}  // namespace korvex
