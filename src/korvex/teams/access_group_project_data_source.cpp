// The korvex_access_group_project data source: the role an access group has
// on one project.
#include <fmt/format.h>

#include "korvex/teams/access_group.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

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

class AccessGroupProjectDataSource : public DataSourceBase {
 public:
  std::string typeSuffix() const override { return "_access_group_project"; }
  host::Schema schema() const override { return accessGroupProjectDataSourceSchema(); }

  void read(host::Context& ctx, const host::DataReadRequest& req, host::StateResponse& resp) override {
    AccessGroupProject config;
    if (!req.config.get(config, resp.diags)) return;
    auto out = client::GetAccessGroupProject(client(), ctx, config.TeamID.get(), config.AccessGroupID.get(),
                                             config.ProjectID.get());
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 searchingTeam(OpWords{"Error reading Access Group Project",
                  fmt::format("Could not get Access Group Project {} {} {}", config.TeamID.get(),
                              config.AccessGroupID.get(), config.ProjectID.get()),
                  "read Access Group Project"}, client(), config.TeamID.get()),
                 convertResponseToAccessGroupProject, [](const auto& result) -> host::LogFields {
                   return {{"team_id", result.TeamID.get()},
                           {"access_group_id", result.AccessGroupID.get()},
                           {"project_id", result.ProjectID.get()},
                           {"role", result.Role.get()}};
                 });
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newAccessGroupProjectDataSource() {
  return std::make_unique<AccessGroupProjectDataSource>();
}

}  // namespace korvex
