// The korvex_project_members data source: every member of a project.
#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/teams/project_members.h"

namespace korvex {

namespace {

const host::Schema& projectMembersDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides the members of a project.", {
      attr::string("team_id", Mode::Optional)
          .describe("The team of the project. Defaults to the provider's team.")
          .bind(&ProjectMembers::TeamID),
      attr::string("project_id", Mode::Required).describe("The project.").bind(&ProjectMembers::ProjectID),
      attr::setNested("members",
                      {
                          attr::string("user_id", Mode::Computed)
                              .describe("The ID of the user.")
                              .bind(&ProjectMemberItem::UserID),
                          attr::string("email", Mode::Computed)
                              .describe("The email address of the user.")
                              .bind(&ProjectMemberItem::Email),
                          attr::string("username", Mode::Computed)
                              .describe("The username of the user.")
                              .bind(&ProjectMemberItem::Username),
                          attr::string("role", Mode::Computed)
                              .describe("The role of the member on the project: MEMBER, PROJECT_DEVELOPER or "
                                        "PROJECT_VIEWER.")
                              .bind(&ProjectMemberItem::Role),
                      },
                      Mode::Computed)
          .describe("Every member of the project.")
          .bind(&ProjectMembers::Members),
  });
  return s;
}

class ProjectMembersDataSource : public ModelDataSource<ProjectMembers> {
 public:
  ProjectMembersDataSource() : ModelDataSource("_project_members", projectMembersDataSourceSchema) {}

  void read(host::Context& ctx, ProjectMembers& config, host::StateResponse& resp) override {
    auto listed = client::ListProjectMembers(client(), ctx, {config.ProjectID.get(), config.TeamID.get()});
    setStateFrom(ctx, resp, listed, OnNotFound::Report,
                 searchingTeam(OpWords{"Error reading Project Members", "Could not read Project Members", ""}, client(), config.TeamID.get()), [&](const auto& l) {
                   std::vector<ProjectMemberItem> members;
                   for (const client::ProjectMember& m : l) members.push_back(convertResponseToProjectMemberItem(m));
                   config.Members = std::move(members);
                   return config;
                 });
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newProjectMembersDataSource() {
  return std::make_unique<ProjectMembersDataSource>();
}

}  // namespace korvex
