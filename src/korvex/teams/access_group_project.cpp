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

using host::Mode;
namespace attr = host::attr;
namespace planmod = host::planmod;
namespace validate = host::validate;

const host::Schema& accessGroupProjectSchema() {
  static const host::Schema s = [] {
    host::Schema schema;
    schema.block.description = "Provides an Access Group Project resource: the role the members of an access "
                               "group have on one project.";
    schema.block.attributes = {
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
    };
    return schema;
  }();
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
    if (!out.ok()) {
      resp.diags.addError("Error creating Access Group Project",
                          fmt::format("Could not create Access Group Project {}, unexpected error: {}",
                                      ids(client().teamID(plan.TeamID.get()), plan.AccessGroupID.get(),
                                          plan.ProjectID.get()),
                                      out.error().text()));
      return;
    }
    AccessGroupProject result = convertResponseToAccessGroupProject(out.value());
    ctx.log().info("created Access Group", assignmentFields(result));
    resp.setState(result);
  }

  void read(host::Context& ctx, const host::ReadRequest& req, host::StateResponse& resp) override {
    AccessGroupProject state;
    if (!req.state.get(state, resp.diags)) return;
    auto out = client::GetAccessGroupProject(client(), ctx, state.TeamID.get(), state.AccessGroupID.get(),
                                             state.ProjectID.get());
    if (out.isNotFound()) {
      resp.removeState();
      return;
    }
    if (!out.ok()) {
      resp.diags.addError("Error reading Access Group Project",
                          fmt::format("Could not get Access Group Project {}, unexpected error: {}",
                                      ids(state.TeamID.get(), state.AccessGroupID.get(), state.ProjectID.get()),
                                      out.error().text()));
      return;
    }
    ctx.log().info("read Access Group Project", assignmentFields(state));
    resp.setState(convertResponseToAccessGroupProject(out.value()));
  }

  void update(host::Context& ctx, const host::UpdateRequest& req, host::StateResponse& resp) override {
    AccessGroupProject plan;
    if (!req.plan.get(plan, resp.diags)) return;
    auto out = client::UpdateAccessGroupProject(client(), ctx, plan.TeamID.get(), plan.AccessGroupID.get(),
                                                plan.ProjectID.get(), plan.Role.get());
    if (!out.ok()) {
      resp.diags.addError("Error updating Access Group Project",
                          fmt::format("Could not create Access Group Project {}, unexpected error: {}",
                                      ids(plan.TeamID.get(), plan.AccessGroupID.get(), plan.ProjectID.get()),
                                      out.error().text()));
      return;
    }
    AccessGroupProject result = convertResponseToAccessGroupProject(out.value());
    ctx.log().info("updated Access Group Project", assignmentFields(result));
    resp.setState(result);
  }

  void remove(host::Context& ctx, const host::DeleteRequest& req, host::StateResponse& resp) override {
    AccessGroupProject state;
    if (!req.state.get(state, resp.diags)) return;
    runtime::Error err = client::DeleteAccessGroupProject(client(), ctx, state.TeamID.get(),
                                                          state.AccessGroupID.get(), state.ProjectID.get());
    if (err.isNotFound()) return;
    if (err) {
      resp.diags.addError("Error deleting Access Group Project",
                          fmt::format("Could not delete Access Group {}, unexpected error: {}",
                                      ids(state.TeamID.get(), state.AccessGroupID.get(), state.ProjectID.get()),
                                      err.text()));
      return;
    }
    ctx.log().info("deleted Access Group", assignmentFields(state));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = splitInto2Or3(req.id);
    if (!parts) {
      resp.diags.addError("Error importing Access Group",
                          invalidImportID(req.id, {"team_id/access_group_id/project_id", "access_group_id/project_id"}));
      return;
    }
    auto out = client::GetAccessGroupProject(client(), ctx, parts->teamID, parts->first, parts->second);
    if (out.isNotFound()) {
      resp.removeState();
      return;
    }
    if (!out.ok()) {
      resp.diags.addError("Error reading Access Group Project",
                          fmt::format("Could not get Accesss Group {}, unexpected error: {}",
                                      ids(parts->teamID, parts->first, parts->second), out.error().text()));
      return;
    }
    AccessGroupProject result = convertResponseToAccessGroupProject(out.value());
    ctx.log().info("import Access Group Project", assignmentFields(result));
    resp.setState(result);
  }
};

}  // namespace

std::unique_ptr<host::Resource> newAccessGroupProjectResource() {
  return std::make_unique<AccessGroupProjectResource>();
}

}  // namespace korvex
