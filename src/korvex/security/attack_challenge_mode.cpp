#include "korvex/security/attack_challenge_mode.h"

#include <fmt/format.h>

#include "client/projects/project.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

AttackChallengeMode convertResponseToAttackChallengeMode(const client::AttackChallengeMode& m) {
  AttackChallengeMode out;
  out.ID = m.ProjectID;
  out.ProjectID = m.ProjectID;
  out.TeamID = teamIDValue(m.TeamID);
  out.Enabled = m.Enabled;
  return out;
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

host::LogFields modeFields(const std::string& teamID, const std::string& projectID) {
  return {{"team_id", teamID}, {"project_id", projectID}};
}

client::AttackChallengeMode toClientMode(client::Client& c, const AttackChallengeMode& m, bool enabled) {
  client::AttackChallengeMode out;
  out.ProjectID = m.ProjectID.get();
  out.TeamID = c.teamID(m.TeamID.get());
  out.Enabled = enabled;
  return out;
}

class AttackChallengeModeResource : public ResourceBase {
 public:
  std::string typeSuffix() const override { return "_attack_challenge_mode"; }
  host::Schema schema() const override { return attackChallengeModeSchema(); }
  bool supportsImport() const override { return true; }

  void create(host::Context& ctx, const host::CreateRequest& req, host::StateResponse& resp) override {
    AttackChallengeMode plan;
    if (!req.plan.get(plan, resp.diags)) return;
    client::Client& c = client();
    auto project = client::GetProject(c, ctx, plan.ProjectID.get(), plan.TeamID.get());
    if (project.error().isNotFound()) {
      resp.diags.addError("Error creating Attack Challenge Mode",
                          "Could not find project, please make sure both the project_id and team_id match the "
                          "project and team you wish to deploy to.");
      return;
    }
    auto out = client::UpdateAttackChallengeMode(c, ctx, toClientMode(c, plan, plan.Enabled.get()));
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error creating Attack Challenge Mode", "Could not create Attack Challenge Mode",
                  "created attack challenge mode"},
                 convertResponseToAttackChallengeMode, modeFields(plan.TeamID.get(), plan.ProjectID.get()));
  }

  void read(host::Context& ctx, const host::ReadRequest& req, host::StateResponse& resp) override {
    AttackChallengeMode state;
    if (!req.state.get(state, resp.diags)) return;
    client::Client& c = client();
    auto out = client::GetAttackChallengeMode(c, ctx, state.ProjectID.get(), c.teamID(state.TeamID.get()));
    setStateFrom(ctx, resp, out, OnNotFound::RemoveState,
                 {"Error reading Attack Challenge Mode",
                  fmt::format("Could not get Attack Challenge Mode {} {}", state.TeamID.get(), state.ID.get()),
                  "read attack challenge mode"},
                 convertResponseToAttackChallengeMode, modeFields(state.TeamID.get(), state.ProjectID.get()));
  }

  void update(host::Context& ctx, const host::UpdateRequest& req, host::StateResponse& resp) override {
    AttackChallengeMode plan;
    if (!req.plan.get(plan, resp.diags)) return;
    client::Client& c = client();
    auto out = client::UpdateAttackChallengeMode(c, ctx, toClientMode(c, plan, plan.Enabled.get()));
    // A project gone since the plan is an error too: an update cannot end
    // without an object, and the next plan (its read) drops the resource.
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error updating Attack Challenge Mode",
                  fmt::format("Could not update Attack Challenge Mode {} {}", plan.TeamID.get(), plan.ID.get()),
                  "update attack challenge mode", host::LogLevel::Trace},
                 convertResponseToAttackChallengeMode, modeFields(plan.TeamID.get(), plan.ProjectID.get()));
  }

  void remove(host::Context& ctx, const host::DeleteRequest& req, host::StateResponse& resp) override {
    AttackChallengeMode state;
    if (!req.state.get(state, resp.diags)) return;
    client::Client& c = client();
    auto out = client::UpdateAttackChallengeMode(c, ctx, toClientMode(c, state, false));
    deleteDone(ctx, resp.diags, out.error(),
               {"Error deleting Attack Challenge Mode",
                fmt::format("Could not delete Attack Challenge Mode {} {}", state.TeamID.get(), state.ID.get()),
                "deleted attack challenge mode"},
               modeFields(state.TeamID.get(), state.ProjectID.get()));
  }

  void importState(host::Context& ctx, const host::ImportRequest& req, host::StateResponse& resp) override {
    auto parts = splitInto1Or2(req.id);
    if (!parts) {
      resp.diags.addError("Error importing Attack Challenge Mode",
                          invalidImportID(req.id, {"team_id/project_id", "project_id"}));
      return;
    }
    client::Client& c = client();
    auto out = client::GetAttackChallengeMode(c, ctx, parts->first, c.teamID(parts->teamID));
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error reading Attack Challenge Mode",
                  fmt::format("Could not get Attack Challenge Mode {} {}", parts->teamID, parts->first),
                  "import attack challenge mode"},
                 convertResponseToAttackChallengeMode, modeFields(parts->teamID, parts->first));
  }
};

class AttackChallengeModeDataSource : public DataSourceBase {
 public:
  std::string typeSuffix() const override { return "_attack_challenge_mode"; }
  host::Schema schema() const override { return attackChallengeModeDataSourceSchema(); }

  // An unknown project is an error: a data source always has a result.
  void read(host::Context& ctx, const host::DataReadRequest& req, host::StateResponse& resp) override {
    AttackChallengeMode config;
    if (!req.config.get(config, resp.diags)) return;
    client::Client& c = client();
    auto out = client::GetAttackChallengeMode(c, ctx, config.ProjectID.get(), c.teamID(config.TeamID.get()));
    setStateFrom(ctx, resp, out, OnNotFound::Report,
                 {"Error reading Attack Challenge Mode",
                  fmt::format("Could not get Attack Challenge Mode {} {}", config.TeamID.get(), config.ProjectID.get()),
                  "read attack challenge mode"},
                 convertResponseToAttackChallengeMode, modeFields(config.TeamID.get(), config.ProjectID.get()));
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
