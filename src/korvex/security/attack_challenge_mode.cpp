#include "korvex/security/attack_challenge_mode.h"

#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

AttackChallengeMode convertResponseToAttackChallengeMode(const client::AttackChallengeMode& m) {
  return {.ID = m.ProjectID, .ProjectID = m.ProjectID, .TeamID = teamIDValue(m.TeamID), .Enabled = m.Enabled};
}

const host::Schema& attackChallengeModeSchema() {
  static const host::Schema s = schemaOf(
      "Provides attack challenge mode of a project: every visitor gets a verification challenge while it is on. "
      "Destroying the resource switches it off.",
      {
        attrs::id("The project ID.").bind(&AttackChallengeMode::ID),
        attrs::projectID("The project to switch.").bind(&AttackChallengeMode::ProjectID),
        attrs::teamID("The team that owns the project. Defaults to the provider's team.")
            .bind(&AttackChallengeMode::TeamID),
        attr::boolean("enabled", Mode::Required)
            .describe("Whether attack challenge mode is on.")
            .bind(&AttackChallengeMode::Enabled),
      });
  return s;
}

const host::Schema& attackChallengeModeDataSourceSchema() {
  static const host::Schema s = schemaOf("Reads whether attack challenge mode of a project is on.", {
      attr::string("id", Mode::Computed).describe("The project ID.").bind(&AttackChallengeMode::ID),
      attr::string("project_id", Mode::Required)
          .describe("The project to read.")
          .bind(&AttackChallengeMode::ProjectID),
      attrs::dataSourceTeamID("The team that owns the project. Defaults to the provider's team.")
          .bind(&AttackChallengeMode::TeamID),
      attr::boolean("enabled", Mode::Computed)
          .describe("Whether attack challenge mode is on.")
          .bind(&AttackChallengeMode::Enabled),
  });
  return s;
}

namespace {

client::AttackChallengeMode toClientMode(client::Client& c, const AttackChallengeMode& m, bool enabled) {
  return {m.ProjectID.get(), c.teamID(m.TeamID.get()), enabled};
}

// Reads the switch of a project into the state; `shownID` names the object
// in the error.
void readMode(client::Client& c, host::Context& ctx, host::StateResponse& resp, OnNotFound notFound,
              const std::string& teamID, const std::string& projectID, const std::string& shownID,
              const std::string& log) {
  auto out = client::GetAttackChallengeMode(c, ctx, projectID, c.teamID(teamID));
  setStateFrom(ctx, resp, out, notFound,
               {"Error reading Attack Challenge Mode",
                fmt::format("Could not get Attack Challenge Mode {} {}", teamID, shownID), log},
               convertResponseToAttackChallengeMode, teamProjectFields(teamID, projectID));
}

class AttackChallengeModeResource : public ModelResource<AttackChallengeMode> {
 public:
  AttackChallengeModeResource() : ModelResource("_attack_challenge_mode", attackChallengeModeSchema) {}

  void create(host::Context& ctx, AttackChallengeMode& plan, host::StateResponse& resp) override {
    if (!projectFound(ctx, client(), plan.ProjectID.get(), plan.TeamID.get(), "Error creating Attack Challenge Mode",
                      resp.diags))
      return;
    setMode(ctx, plan, resp,
            {"Error creating Attack Challenge Mode", "Could not create Attack Challenge Mode",
             "created attack challenge mode"});
  }

  void read(host::Context& ctx, AttackChallengeMode& state, host::StateResponse& resp) override {
    readMode(client(), ctx, resp, OnNotFound::RemoveState, state.TeamID.get(), state.ProjectID.get(), state.ID.get(),
             "read attack challenge mode");
  }

  void update(host::Context& ctx, AttackChallengeMode& plan, const AttackChallengeMode&,
              host::StateResponse& resp) override {
    // A project gone since the plan is an error too: an update cannot end
    // without an object, and the next plan (its read) drops the resource.
    setMode(ctx, plan, resp,
            {"Error updating Attack Challenge Mode",
             fmt::format("Could not update Attack Challenge Mode {} {}", plan.TeamID.get(), plan.ID.get()),
             "update attack challenge mode", host::LogLevel::Trace});
  }

  void remove(host::Context& ctx, const AttackChallengeMode& state, host::StateResponse& resp) override {
    client::Client& c = client();
    auto out = client::UpdateAttackChallengeMode(c, ctx, toClientMode(c, state, false));
    deleteDone(ctx, resp.diags, out.error(),
               {"Error deleting Attack Challenge Mode",
                fmt::format("Could not delete Attack Challenge Mode {} {}", state.TeamID.get(), state.ID.get()),
                "deleted attack challenge mode"},
               teamProjectFields(state.TeamID.get(), state.ProjectID.get()));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = importParts(req.id, resp.diags, "Error importing Attack Challenge Mode", splitInto1Or2,
                             {"team_id/project_id", "project_id"});
    if (!parts) return;
    readMode(client(), ctx, resp, OnNotFound::Report, parts->teamID, parts->first, parts->first,
             "import attack challenge mode");
  }

 private:
  // Sets the switch as planned; the answer is the new state.
  void setMode(host::Context& ctx, const AttackChallengeMode& plan, host::StateResponse& resp, const OpWords& words) {
    client::Client& c = client();
    auto out = client::UpdateAttackChallengeMode(c, ctx, toClientMode(c, plan, plan.Enabled.get()));
    setStateFrom(ctx, resp, out, OnNotFound::Report, words, convertResponseToAttackChallengeMode,
                 teamProjectFields(plan.TeamID.get(), plan.ProjectID.get()));
  }
};

class AttackChallengeModeDataSource : public ModelDataSource<AttackChallengeMode> {
 public:
  AttackChallengeModeDataSource() : ModelDataSource("_attack_challenge_mode", attackChallengeModeDataSourceSchema) {}

  // An unknown project is an error: a data source always has a result.
  void read(host::Context& ctx, AttackChallengeMode& config, host::StateResponse& resp) override {
    readMode(client(), ctx, resp, OnNotFound::Report, config.TeamID.get(), config.ProjectID.get(),
             config.ProjectID.get(), "read attack challenge mode");
  }
};

}  // namespace

std::unique_ptr<host::Resource> newAttackChallengeModeResource() {
  return std::make_unique<AttackChallengeModeResource>();
}
std::unique_ptr<host::DataSource> newAttackChallengeModeDataSource() {
  return std::make_unique<AttackChallengeModeDataSource>();
}

}  // namespace korvex
