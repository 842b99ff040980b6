// korvex_access_group_project: the role an access group gives on one
// project, as a resource (the role changes in place; another group or project
// is another assignment) and as a data source. Both read the assignment with
// the same step.
#include <fmt/format.h>

#include "client/teams/access_group.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

// Manages the role that an access group gives its members on one project. The team, group and
// project together identify an assignment, and the role is the value it holds. Create and update
// convert the platform's answer straight into state, while refresh, import and the data source
// share one lookup by those three IDs. A missing assignment is dropped from state on refresh and
// import, and reported as an error elsewhere.
struct AccessGroupProject {
  host::String AccessGroupID;
  host::String TeamID;
  host::String ProjectID;
  host::String Role;
};

// All known; an empty team becomes null.
AccessGroupProject convertResponseToAccessGroupProject(const client::AccessGroupProject& r) {
  // Positional, in the field order group, team, project, role; the fields share one type, so a
  // changed order would still compile and mix up the IDs.
  return AccessGroupProject{r.AccessGroupID, teamIDValue(r.TeamID), r.ProjectID, r.Role};
}

// Has the shape setStateFrom expects for its log callback, and also works on a prior state, which
// remove needs because a deletion returns no assignment.
host::LogFields assignmentFields(const AccessGroupProject& a) {
  return {{"team_id", a.TeamID.get()},
          {"access_group_id", a.AccessGroupID.get()},
          {"project_id", a.ProjectID.get()},
          {"role", a.Role.get()}};
}

// Reads the role of the group on the project (the team, group and project of
// `key`) into the state, logged with the fields of `logged` when given, else
// with those of the answer.
void readAccessGroupProject(host::Context& ctx, client::Client& c, host::StateResponse& resp,
                            const AccessGroupProject& key, OnNotFound notFound, const OpWords& words,
                            const AccessGroupProject* logged = nullptr) {
  // The role in key is not sent, so callers may leave it empty, as import does.
  auto out = client::GetAccessGroupProject(c, ctx, key.TeamID.get(), key.AccessGroupID.get(), key.ProjectID.get());
  // With logged given, the entry shows the caller's values and not the answer's. If the state
  // holds ADMIN and the platform answers PROJECT_VIEWER, the state becomes PROJECT_VIEWER while
  // the log line shows ADMIN.
  setStateFrom(ctx, resp, out, notFound, words, convertResponseToAccessGroupProject,
               [&](const AccessGroupProject& result) { return assignmentFields(logged ? *logged : result); });
}

const host::Schema& accessGroupProjectSchema() {
  // Group and project identify the assignment, so a new group forces a replacement; the role has
  // no such modifier and goes to update(). The oneOf check refuses an unlisted role before a
  // request is made.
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
            .validate(validate::oneOf({"ADMIN", "PROJECT_DEVELOPER", "PROJECT_VIEWER"}))
            .bind(&AccessGroupProject::Role),
      });
  return s;
}

// The three IDs are the lookup key and come from the configuration or provider; the role is
// computed, so it needs no validation here.
const host::Schema& accessGroupProjectDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides information about the role of an access group on a project.", {
      attr::string("access_group_id", Mode::Required)
          .describe("The ID of the access group.")
          .bind(&AccessGroupProject::AccessGroupID),
      attrs::dataSourceTeamID("The team of the access group. Defaults to the provider's team.")
          .bind(&AccessGroupProject::TeamID),
      attr::string("project_id", Mode::Required).describe("The project.").bind(&AccessGroupProject::ProjectID),
      attr::string("role", Mode::Computed)
          .describe("The role of the access group's members on the project.")
          .bind(&AccessGroupProject::Role),
  });
  return s;
}

// The team is a separate argument because create passes the team the client resolved, while the
// other callers pass the one they hold. The result reads "team group project".
std::string ids(const std::string& team, const AccessGroupProject& a) {
  return fmt::format("{} {} {}", team, a.AccessGroupID.get(), a.ProjectID.get());
}

class AccessGroupProjectResource : public ModelResource<AccessGroupProject> {
 public:
  AccessGroupProjectResource() : ModelResource("_access_group_project", accessGroupProjectSchema) {}

  void create(host::Context& ctx, AccessGroupProject& plan, host::StateResponse& resp) override {
    auto out = client::CreateAccessGroupProject(client(), ctx, plan.TeamID.get(), plan.AccessGroupID.get(),
                                                plan.ProjectID.get(), plan.Role.get());
    // The message names the team from client().teamID, so that a configuration without a team
    // still yields an error saying which team was used.
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error creating Access Group Project",
                  "Could not create Access Group Project " + ids(client().teamID(plan.TeamID.get()), plan),
                  "created Access Group"},
                 convertResponseToAccessGroupProject, assignmentFields);
  }

  // A vanished assignment is removed from state and planned anew. Passing &state makes the log
  // show the values held before the refresh.
  void read(host::Context& ctx, AccessGroupProject& state, host::StateResponse& resp) override {
    readAccessGroupProject(ctx, client(), resp, state, OnNotFound::RemoveState,
                           {"Error reading Access Group Project",
                            "Could not get Access Group Project " + ids(state.TeamID.get(), state),
                            "read Access Group Project"},
                           &state);
  }

  void update(host::Context& ctx, AccessGroupProject& plan, const AccessGroupProject&,
              host::StateResponse& resp) override {
    // The same three IDs and role as in create are sent; the prior state is not consulted, because
    // the role is sent whole and not as a difference.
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
    // Receives the error even when the deletion worked, so success and failure are both settled
    // there. The log fields come from the state being removed.
    deleteDone(ctx, resp.diags, err,
               {"Error deleting Access Group Project",
                "Could not delete Access Group " + ids(state.TeamID.get(), state), "deleted Access Group"},
               assignmentFields(state));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    // Accepts two or three parts. For "T/G/P", teamID is T, first is G and second is P; for "G/P",
    // first and second are the same and no team is named.
    auto parts = importParts(req.id, resp.diags, "Error importing Access Group", splitInto2Or3,
                             {"team_id/access_group_id/project_id", "access_group_id/project_id"});
    // Without valid parts there is no key to look up, so the import stops before calling the
    // platform.
    if (!parts) return;
    // Positional again: group, team, project. The role stays empty because the lookup finds it,
    // and the state is built from the answer, not from this key.
    const AccessGroupProject key{parts->first, parts->teamID, parts->second, {}};
    readAccessGroupProject(ctx, client(), resp, key, OnNotFound::RemoveState,
                           {"Error reading Access Group Project",
                            "Could not get Accesss Group " + ids(parts->teamID, key), "import Access Group Project"});
  }
};

class AccessGroupProjectDataSource : public ModelDataSource<AccessGroupProject> {
 public:
  AccessGroupProjectDataSource() : ModelDataSource("_access_group_project", accessGroupProjectDataSourceSchema) {}

  void read(host::Context& ctx, AccessGroupProject& config, host::StateResponse& resp) override {
    // No logged argument is passed, so the log shows the answer, including the role, which the
    // configuration cannot supply.
    readAccessGroupProject(ctx, client(), resp, config, OnNotFound::Report,
                           searchingTeam({"Error reading Access Group Project",
                                          "Could not get Access Group Project " + ids(config.TeamID.get(), config),
                                          "read Access Group Project"},
                                         client(), config.TeamID.get()));
  }
};

}  // namespace

// These factories are how other source files obtain the two classes, which are hidden in the
// unnamed namespace above.
std::unique_ptr<host::Resource> newAccessGroupProjectResource() {
  return std::make_unique<AccessGroupProjectResource>();
}

std::unique_ptr<host::DataSource> newAccessGroupProjectDataSource() {
  return std::make_unique<AccessGroupProjectDataSource>();
}

}  // namespace korvex
