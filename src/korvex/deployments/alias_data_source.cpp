// The korvex_alias data source: an existing alias, read by its name or ID.
#include <fmt/format.h>

#include "korvex/deployments/alias.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

const host::Schema& aliasDataSourceSchema() {
  // Built once, on the first call, and shared by later calls; the language makes concurrent first
  // calls wait until it is complete.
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

class AliasDataSource : public ModelDataSource<Alias> {
 public:
  AliasDataSource() : ModelDataSource("_alias", aliasDataSourceSchema) {}

  void read(host::Context& ctx, Alias& config, host::StateResponse& resp) override {
    // The configured text goes out as written, be it a name or an ID: the call takes either in the
    // same argument.
    client::Result<client::AliasResponse> out =
        client::GetAlias(client(), ctx, config.AliasName.get(), config.TeamID.get());
    // A missing alias is an error here, not an empty result. The conversion gets config.AliasName
    // rather than the answer's own name, so the state keeps the text of the configuration even
    // when that is an ID. The log fields are then taken from the converted record, not from the
    // answer.
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        searchingTeam({"Error reading alias",
                       fmt::format("Could not read alias {} {}", config.TeamID.get(), config.AliasName.get()),
                       "read alias"},
                      client(), config.TeamID.get()),
        [&](const auto& r) { return convertResponseToAlias(r, config.AliasName); },
        [&](const auto& result) -> host::LogFields {
          return {{"team_id", result.TeamID.get()}, {"alias", result.AliasName.get()}};
        });
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newAliasDataSource() { return std::make_unique<AliasDataSource>(); }

}  // namespace korvex
