// The korvex_team_config data source: the settings of a team.
#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/teams/team_config.h"

namespace korvex {

namespace {

// Looks up one team by the ID in the configuration and publishes its settings as read-only
// attributes. The schema ties each attribute to a member of TeamConfig or of its nested SAML and
// caching structs, so the values read below reach the state through those bindings. A read takes
// the configured ID, fetches the team, converts the answer and hands it to the shared state
// helper, which also gets the words for a failure. Nothing here changes the team.
host::AttrBuilder computedText(std::string name, std::string description) {
  return std::move(attr::string(std::move(name), Mode::Computed).describe(std::move(description)));
}

// Only `id` is Required; the other attributes are Computed, so a configuration cannot set them.
// The two nested objects bind their inner attributes to their own structs (TeamSaml,
// TeamRemoteCaching) and are then bound as a whole to TeamConfig. `invite_code` is marked
// sensitive, which makes Terraform mask it in its output, though the value is still stored in
// state.
const host::Schema& teamConfigDataSourceSchema() {
  // A function-local static: the schema is built on the first call and the same object is returned
  // afterwards, so the reference stays valid for the life of the process.
  static const host::Schema s = schemaOf("Provides the settings of a team.", {
      attr::string("id", Mode::Required).describe("The ID of the team.").bind(&TeamConfig::ID),
      computedText("name", "The name of the team.").bind(&TeamConfig::Name),
      computedText("slug", "The slug of the team.").bind(&TeamConfig::Slug),
      computedText("description", "The description of the team.").bind(&TeamConfig::Description),
      computedText("sensitive_environment_variable_policy",
                   "Whether new environment variables of the team's members are always sensitive.")
          .bind(&TeamConfig::SensitiveEnvironmentVariablePolicy),
      computedText("email_domain", "Users signing up with an e-mail address of this host join the team.")
          .bind(&TeamConfig::EmailDomain),
      attr::single("saml",
                   {
                       attr::boolean("enforced", Mode::Computed)
                           .describe("Whether SAML login is enforced.")
                           .bind(&TeamSaml::Enforced),
                       attr::map("roles", host::Type::string(), Mode::Computed)
                           .describe("Directory groups mapped to team roles.")
                           .bind(&TeamSaml::Roles),
                       attr::string("access_group_id", Mode::Computed)
                           .describe("The access group directory users join.")
                           .bind(&TeamSaml::AccessGroupID),
                   },
                   Mode::Computed)
          .describe("SAML settings.")
          .bind(&TeamConfig::Saml),
      computedText("invite_code", "The code for joining the team.").sensitive().bind(&TeamConfig::InviteCode),
      computedText("preview_deployment_suffix", "The host name used as the suffix of preview deployments.")
          .bind(&TeamConfig::PreviewDeploymentSuffix),
      attr::single("remote_caching",
                   {attr::boolean("enabled", Mode::Computed)
                        .describe("Whether Remote Caching is enabled for the team.")
                        .bind(&TeamRemoteCaching::Enabled)},
                   Mode::Computed)
          .describe("Remote Caching settings.")
          .bind(&TeamConfig::RemoteCaching),
      computedText("enable_preview_feedback", "The feedback toolbar on preview deployments.")
          .bind(&TeamConfig::EnablePreviewFeedback),
      computedText("enable_production_feedback", "The feedback toolbar on production deployments.")
          .bind(&TeamConfig::EnableProductionFeedback),
      attr::boolean("hide_ip_addresses", Mode::Computed)
          .describe("Whether IP addresses are hidden in observability tooling.")
          .bind(&TeamConfig::HideIPAddresses),
      attr::boolean("hide_ip_addresses_in_log_drains", Mode::Computed)
          .describe("Whether IP addresses are hidden in log drains.")
          .bind(&TeamConfig::HideIPAddressesInLogDrains),
  });
  return s;
}

class TeamConfigDataSource : public ModelDataSource<TeamConfig> {
 public:
  // Passes the schema function itself, not its result, so constructing the data source does not
  // build the schema here.
  TeamConfigDataSource() : ModelDataSource("_team_config", teamConfigDataSourceSchema) {}

  // Starts from `config`, in which `id` is the one attribute the user can have set.
  void read(host::Context& ctx, TeamConfig& config, host::StateResponse& resp) override {
    auto out = client::GetTeam(client(), ctx, config.ID.get());
    // A missing team is reported as an error instead of giving an empty result, since a data
    // source has no resource to drop from state. The converter's second argument is a
    // default-constructed roles map because a data source has no earlier roles to pass on.
    setStateFrom(
        ctx, resp, out, OnNotFound::Report,
        {"Error reading Team Config", fmt::format("Could not read Team Configuration with ID {}", config.ID.get()), ""},
        [](const auto& r) { return convertResponseToTeamConfig(r, host::Tri<std::map<std::string, std::string>>()); });
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newTeamConfigDataSource() { return std::make_unique<TeamConfigDataSource>(); }

}  // namespace korvex
