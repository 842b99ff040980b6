// korvex_alias: another host name for a deployment, as a resource (it assigns
// one alias to one deployment and removes it on destroy; every configurable
// attribute replaces it) and as a data source (an existing alias by its name
// or ID). Both read the alias with the same step.
#include <fmt/format.h>

#include "client/deployments/alias.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

struct Alias {
  host::String AliasName;  // "alias"
  host::String ID;
  host::String DeploymentID;
  host::String TeamID;
};

// The answer as state: `alias` is kept as the plan, state or configuration
// has it (the platform may spell the host name differently).
Alias convertResponseToAlias(const client::AliasResponse& r, const host::String& alias) {
  return Alias{alias, r.UID, r.DeploymentID, teamIDValue(r.TeamID)};
}

// Reads the alias `idOrName` of the team into the state, with the host name
// `alias`; logged with the team and the alias's ID, or its name when read by
// name.
void readAlias(host::Context& ctx, client::Client& c, host::StateResponse& resp, const std::string& idOrName,
               const host::String& teamID, const host::String& alias, OnNotFound notFound, const OpWords& words,
               bool byName) {
  client::Result<client::AliasResponse> out = client::GetAlias(c, ctx, idOrName, teamID.get());
  setStateFrom(
      ctx, resp, out, notFound, words, [&](const auto& r) { return convertResponseToAlias(r, alias); },
      [&](const Alias& result) -> host::LogFields {
        if (byName) return {{"team_id", result.TeamID.get()}, {"alias", result.AliasName.get()}};
        return {{"team_id", result.TeamID.get()}, {"alias_id", result.ID.get()}};
      });
}

const host::Schema& aliasSchema() {
  static const host::Schema s = schemaOf("Provides an Alias resource: another host name for a deployment.", {
      attr::string("alias", Mode::Required)
          .describe("The host name to assign.")
          .modify(planmod::requiresReplace())
          .bind(&Alias::AliasName),
      attr::string("deployment_id", Mode::Required)
          .describe("The deployment that receives the alias.")
          .modify(planmod::requiresReplace())
          .bind(&Alias::DeploymentID),
      attrs::teamID("The team of the deployment. Defaults to the provider's team.").bind(&Alias::TeamID),
      attr::string("id", Mode::Computed).describe("The ID of the alias.").bind(&Alias::ID),
  });
  return s;
}

const host::Schema& aliasDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides information about an existing alias.", {
      attr::string("alias", Mode::Required).describe("The alias name or alias ID to read.").bind(&Alias::AliasName),
      attrs::dataSourceTeamID("The team of the alias. Defaults to the provider's team.").bind(&Alias::TeamID),
      attr::string("deployment_id", Mode::Computed)
          .describe("The deployment the alias points to.")
          .bind(&Alias::DeploymentID),
      attr::string("id", Mode::Computed).describe("The ID of the alias.").bind(&Alias::ID),
  });
  return s;
}

class AliasResource : public ModelResource<Alias> {
 public:
  AliasResource() : ModelResource("_alias", aliasSchema, false) {}

  void create(host::Context& ctx, Alias& plan, host::StateResponse& resp) override {
    client::Result<client::AliasResponse> out = client::CreateAlias(
        client(), ctx, client::CreateAliasRequest{plan.AliasName.get()}, plan.DeploymentID.get(), plan.TeamID.get());
    setStateFrom(
        ctx, resp, out, OnNotFound::Report, {"Error creating alias", "Could not create alias", "created alias"},
        [&](const auto& r) { return convertResponseToAlias(r, plan.AliasName); },
        [&](const auto& result) -> host::LogFields {
          return {{"team_id", plan.TeamID.get()},
                  {"deployment_id", plan.DeploymentID.get()},
                  {"alias_id", result.ID.get()}};
        });
  }

  void read(host::Context& ctx, Alias& state, host::StateResponse& resp) override {
    readAlias(ctx, client(), resp, state.ID.get(), state.TeamID, state.AliasName, OnNotFound::RemoveState,
              {"Error reading alias", fmt::format("Could not get alias {} {}", state.TeamID.get(), state.ID.get()),
               "read alias"},
              false);
  }

  void update(host::Context&, Alias&, const Alias&, host::StateResponse& resp) override {
    resp.diags.addError("Updating an Alias is not supported", "Updating an Alias is not supported");
  }

  void remove(host::Context& ctx, const Alias& state, host::StateResponse& resp) override {
    client::Result<client::DeleteAliasResponse> out =
        client::DeleteAlias(client(), ctx, state.ID.get(), state.TeamID.get());
    deleteDone(
        ctx, resp.diags, out.error(),
        {"Error deleting alias", fmt::format("Could not delete alias {}", state.AliasName.get()), "deleted alias"},
        {{"team_id", state.TeamID.get()}, {"alias_id", state.ID.get()}});
  }
};

class AliasDataSource : public ModelDataSource<Alias> {
 public:
  AliasDataSource() : ModelDataSource("_alias", aliasDataSourceSchema) {}

  void read(host::Context& ctx, Alias& config, host::StateResponse& resp) override {
    readAlias(ctx, client(), resp, config.AliasName.get(), config.TeamID, config.AliasName, OnNotFound::Report,
              searchingTeam({"Error reading alias",
                             fmt::format("Could not read alias {} {}", config.TeamID.get(), config.AliasName.get()),
                             "read alias"},
                            client(), config.TeamID.get()),
              true);
  }
};

}  // namespace

std::unique_ptr<host::Resource> newAliasResource() { return std::make_unique<AliasResource>(); }

std::unique_ptr<host::DataSource> newAliasDataSource() { return std::make_unique<AliasDataSource>(); }

}  // namespace korvex
