// The korvex_team_member data source: one member of a team.
#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/teams/team_member.h"

namespace korvex {

namespace {

// Looks up one team member by team ID and user ID and returns the membership as read-only
// attributes. The schema binds those two required inputs and the computed outputs to the
// TeamMember struct that the resource also uses. A read sends one request, runs the answer through
// the shared conversion and then adds the combined ID, which the platform's answer does not
// supply.
const host::Schema& teamMemberDataSourceSchema() {
  // Built on the first call and reused afterwards.
  static const host::Schema s = schemaOf("Provides information about a member of a team.", {
      attr::string("id", Mode::Computed)
          .describe("The ID of the membership, \"team_id/user_id\".")
          .bind(&TeamMember::ID),
      attr::string("team_id", Mode::Required).describe("The team.").bind(&TeamMember::TeamID),
      attr::string("user_id", Mode::Required).describe("The ID of the user.").bind(&TeamMember::UserID),
      attr::string("email", Mode::Computed).describe("The e-mail address of the user.").bind(&TeamMember::Email),
      attr::string("role", Mode::Computed)
          .describe("The team role of the member.")
          .validate(validate::oneOf(teamRoles()))
          .bind(&TeamMember::Role),
      attr::setNested("projects",
                      {
                          attr::string("project_id", Mode::Computed)
                              .describe("The project.")
                              .bind(&TeamMemberProject::ProjectID),
                          attr::string("role", Mode::Computed)
                              .describe("The member's role on the project: ADMIN, PROJECT_VIEWER or "
                                        "PROJECT_DEVELOPER.")
                              .bind(&TeamMemberProject::Role),
                      },
                      Mode::Computed)
          .describe("The member's roles on projects.")
          .bind(&TeamMember::Projects),
      attr::set("access_groups", host::Type::string(), Mode::Computed)
          .describe("The access groups the member belongs to.")
          .bind(&TeamMember::AccessGroups),
  });
  return s;
}

class TeamMemberDataSource : public ModelDataSource<TeamMember> {
 public:
  TeamMemberDataSource() : ModelDataSource("_team_member", teamMemberDataSourceSchema) {}
  std::string configureSummary() const override { return "Unexpected DataSource Configure Type"; }

  // Reads once, with no wait for recent changes to show.
  void read(host::Context& ctx, TeamMember& config, host::StateResponse& resp) override {
    auto out = client::GetTeamMember(client(), ctx, config.TeamID.get(), config.UserID.get());
    // A member who is not found is an error here, not a removal from state.
    setStateFrom(ctx, resp, out, OnNotFound::Report, {"Error reading Team Member", "Could not read Team Member", ""},
                 [&](const client::TeamMember& r) {
                   // A pending member's project roles and access groups are taken from `config`;
                   // being computed, they are null there and stay null in the result.
                   TeamMember result = convertResponseToTeamMember(r, config);
                   // Must follow the conversion, which copies the still empty ID from `config`.
                   // Team "t1" and user "u1" give "t1/u1".
                   result.ID = config.TeamID.get() + "/" + config.UserID.get();
                   return result;
                 });
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newTeamMemberDataSource() { return std::make_unique<TeamMemberDataSource>(); }

}  // namespace korvex
