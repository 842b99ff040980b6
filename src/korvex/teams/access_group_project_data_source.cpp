// The korvex_access_group_project data source: the role an access group has
// on one project.
#include <fmt/format.h>

#include "korvex/teams/access_group.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

// Looks up the role an access group has on one project. The schema binds the group, project and
// optional team to the model, and read() uses that model as the key for the shared
// readAccessGroupProject, which writes the answer to state. An assignment that does not exist is
// reported as an error, since there is no earlier state to drop.
const host::Schema& accessGroupProjectDataSourceSchema() {
  // Kept in a static, so the schema is built once and the returned reference stays valid. The role
  // is computed: a configuration reads it but cannot set it.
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

class AccessGroupProjectDataSource : public ModelDataSource<AccessGroupProject> {
 public:
  AccessGroupProjectDataSource() : ModelDataSource("_access_group_project", accessGroupProjectDataSourceSchema) {}

  void read(host::Context& ctx, AccessGroupProject& config, host::StateResponse& resp) override {
    // config serves as the key with its role still unset, which the lookup does not use. Without a
    // logged argument, the log fields come from the answer and so include the role found.
    readAccessGroupProject(ctx, client(), resp, config, OnNotFound::Report,
                           searchingTeam({"Error reading Access Group Project",
                                          fmt::format("Could not get Access Group Project {} {} {}",
                                                      config.TeamID.get(), config.AccessGroupID.get(),
                                                      config.ProjectID.get()),
                                          "read Access Group Project"},
                                         client(), config.TeamID.get()));
  }
};

}  // namespace

// The class is local to this source file, so the rest of the program creates it through this
// function.
std::unique_ptr<host::DataSource> newAccessGroupProjectDataSource() {
  return std::make_unique<AccessGroupProjectDataSource>();
}

}  // namespace korvex
