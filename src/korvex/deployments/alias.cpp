// The korvex_alias resource: assigns one alias to one deployment and removes
// it on destroy. Every configurable attribute replaces the resource.
#include "korvex/deployments/alias.h"

#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

Alias convertResponseToAlias(const client::AliasResponse& r, const host::String& alias) {
  Alias m;
  m.AliasName = alias;
  m.ID = r.UID;
  m.DeploymentID = r.DeploymentID;
  m.TeamID = teamIDValue(r.TeamID);
  return m;
}

namespace {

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
    client::Result<client::AliasResponse> out = client::GetAlias(client(), ctx, state.ID.get(), state.TeamID.get());
    setStateFrom(
        ctx, resp, out, OnNotFound::RemoveState,
        {"Error reading alias", fmt::format("Could not get alias {} {}", state.TeamID.get(), state.ID.get()),
         "read alias"},
        [&](const auto& r) { return convertResponseToAlias(r, state.AliasName); },
        [&](const auto& result) -> host::LogFields {
          return {{"team_id", result.TeamID.get()}, {"alias_id", result.ID.get()}};
        });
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

}  // namespace

std::unique_ptr<host::Resource> newAliasResource() { return std::make_unique<AliasResource>(); }

}  // namespace korvex
