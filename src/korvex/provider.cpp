// The provider: schema, registry of types and Configure.
#include "korvex/provider.h"

#include <cstdlib>

#include <re2/re2.h>

#include "client/client.h"
#include "host/model.h"
#include "korvex/common.h"
#include "korvex/factories.h"

namespace korvex {
namespace {

// A token holds a run of 24 letters or digits somewhere in it. Compiled once,
// on first use: a start that never configures the provider does not pay it.
const RE2& tokenPattern() {
  // The language guarantees a single construction even if two threads arrive here together, and a
  // const RE2 can be matched from several threads at once, so callers need no lock.
  static const RE2 pattern("[0-9a-zA-Z]{24}");
  return pattern;
}

// The model of the provider's own configuration. schema() binds its attributes to these two
// fields, and configure() reads the configuration into a local instance that is gone when it
// returns; what lasts is the client.
struct providerData {
  host::String APIToken;
  host::String Team;
};

}  // namespace

// The first half of a full type name: joined with the suffix a resource reports, such as
// "_shared_environment_variable", it gives the names noted in the lists below.
std::string korvexProvider::typeName() const { return "korvex"; }

std::string korvexProvider::version() const { return client::kProviderVersion; }

host::Schema korvexProvider::schema() const {
  host::Schema s;
  s.block.description =
      "The Korvex provider is used to interact with resources supported by Korvex. The provider needs to be "
      "configured with the proper credentials before it can be used.";
  s.block.attributes = {
      attr::string("api_token", Mode::Optional)
          .sensitive()
          .describe("The Korvex API Token to use. This can also be specified with the `KORVEX_API_TOKEN` shell "
                    "environment variable. Tokens can be created from your Korvex account settings.")
          .bind(&providerData::APIToken),
      attr::string("team", Mode::Optional)
          .describe("The default Korvex Team to use when creating resources or reading data sources. This can be "
                    "provided as either a team slug, or team ID. The slug and ID are both available from the Team "
                    "Settings page in the Korvex dashboard.")
          .bind(&providerData::Team),
  };
  return s;
}

// Registration order is fixed.
std::vector<host::ResourceFactory> korvexProvider::resources() const {
  // The entries are factories, so no resource is created here. The trailing numbers are positions
  // and have to be kept in step by hand when an entry is added.
  return {
      newAccessGroupProjectResource,  // 1 korvex_access_group_project
      newAccessGroupResource,  // 2 korvex_access_group
      newAliasResource,  // 3 korvex_alias
      newAttackChallengeModeResource,  // 4 korvex_attack_challenge_mode
      newCustomEnvironmentResource,  // 5 korvex_custom_environment
      newDNSRecordResource,  // 6 korvex_dns_record
      newDeploymentResource,  // 7 korvex_deployment
      newZelkonItemResource,  // 8 korvex_zelkon_item
      newZelkonResource,  // 9 korvex_zelkon
      newZelkonSchemaResource,  // 10 korvex_zelkon_schema
      newZelkonTokenResource,  // 11 korvex_zelkon_token
      newFirewallConfigResource,  // 12 korvex_firewall_config
      newFirewallBypassResource,  // 13 korvex_firewall_bypass
      newIntegrationProjectAccessResource,  // 14 korvex_integration_project_access
      newLogDrainResource,  // 15 korvex_log_drain
      newProjectDeploymentRetentionResource,  // 16 korvex_project_deployment_retention
      newProjectDomainResource,  // 17 korvex_project_domain
      newProjectEnvironmentVariableResource,  // 18 korvex_project_environment_variable
      newProjectEnvironmentVariablesResource,  // 19 korvex_project_environment_variables
      newProjectMembersResource,  // 20 korvex_project_members
      newProjectResource,  // 21 korvex_project
      newSharedEnvironmentVariableResource,  // 22 korvex_shared_environment_variable
      newSharedEnvironmentVariableProjectLinkResource,  // 23 korvex_shared_environment_variable_project_link
      newTeamConfigResource,  // 24 korvex_team_config
      newTeamMemberResource,  // 25 korvex_team_member
      newWebhookResource,  // 26 korvex_webhook
      newMicrofrontendGroupResource,  // 27 korvex_microfrontend_group
      newMicrofrontendGroupMembershipResource,  // 28 korvex_microfrontend_group_membership
  };
}

std::vector<host::DataSourceFactory> korvexProvider::dataSources() const {
  // Counted separately from the resources: korvex_shared_environment_variable is 19 here but 22
  // there. The lists need not match, as korvex_file exists just as a data source and
  // korvex_dns_record just as a resource.
  return {
      newAccessGroupDataSource,  // 1 korvex_access_group
      newAccessGroupProjectDataSource,  // 2 korvex_access_group_project
      newAliasDataSource,  // 3 korvex_alias
      newAttackChallengeModeDataSource,  // 4 korvex_attack_challenge_mode
      newCustomEnvironmentDataSource,  // 5 korvex_custom_environment
      newDeploymentDataSource,  // 6 korvex_deployment
      newZelkonDataSource,  // 7 korvex_zelkon
      newZelkonItemDataSource,  // 8 korvex_zelkon_item
      newZelkonSchemaDataSource,  // 9 korvex_zelkon_schema
      newZelkonTokenDataSource,  // 10 korvex_zelkon_token
      newEndpointVerificationDataSource,  // 11 korvex_endpoint_verification
      newFileDataSource,  // 12 korvex_file
      newLogDrainDataSource,  // 13 korvex_log_drain
      newPrebuiltProjectDataSource,  // 14 korvex_prebuilt_project
      newProjectDataSource,  // 15 korvex_project
      newProjectDeploymentRetentionDataSource,  // 16 korvex_project_deployment_retention
      newProjectDirectoryDataSource,  // 17 korvex_project_directory
      newProjectMembersDataSource,  // 18 korvex_project_members
      newSharedEnvironmentVariableDataSource,  // 19 korvex_shared_environment_variable
      newTeamConfigDataSource,  // 20 korvex_team_config
      newTeamMemberDataSource,  // 21 korvex_team_member
      newMicrofrontendGroupDataSource,  // 22 korvex_microfrontend_group
      newMicrofrontendGroupMembershipDataSource,  // 23 korvex_microfrontend_group_membership
  };
}

std::vector<host::EphemeralResourceFactory> korvexProvider::ephemeralResources() const {
  return {
      newZelkonTokenEphemeralResource,  // 1 korvex_zelkon_token
  };
}

host::ProviderData korvexProvider::configure(host::Context& ctx, const host::Value& config,
                                             host::Diagnostics& diags) {
  providerData data;
  host::Diagnostics readDiags;
  const host::Schema s = schema();
  host::readObject(s.block, config, data, readDiags);
  diags.append(readDiags);
  if (readDiags.hasError()) return {};

  if (data.APIToken.isUnknown()) {
    diags.addWarning("Unable to create client", "Cannot use unknown value as api_token");
    return {};
  }

  std::string token;
  if (data.APIToken.isKnown()) {
    token = data.APIToken.get();
  } else if (const char* env = std::getenv("KORVEX_API_TOKEN")) {
    token = env;
  }
  if (token.empty()) {
    diags.addError("Unable to find api_token",
                   "api_token cannot be an empty string. Set `api_token` in the provider block or the "
                   "KORVEX_API_TOKEN environment variable to a token from your Korvex account settings.");
    return {};
  }
  if (!RE2::PartialMatch(token, tokenPattern())) {
    diags.addError("Invalid api_token",
                   "api_token (KORVEX_API_TOKEN) must be 24 characters and only contain characters 0-9 and a-f "
                   "(all lowercased)");
    return {};
  }

  auto c = std::make_shared<client::Client>(token, client::apiBaseURL());

  const std::string team = data.Team.isKnown() ? data.Team.get() : std::string();
  if (!team.empty()) {
    client::Result<client::Team> got = client::GetTeam(*c, ctx, team);
    if (!got.ok()) {
      if (got.error().isNotFound()) {
        diags.addError("Korvex Team not found",
                       "You provided a `team` field on the Korvex provider, but the team could not be found. "
                       "Please check the team slug or ID is correct and that your api_token has access to the "
                       "team.");
      } else {
        std::string detail = "Could not read Korvex Team " + team + ", unexpected error: " + got.error().text();
        if (got.error().statusCode() == 401 || got.error().statusCode() == 403) {
          detail += ". The api_token may be wrong or expired, or may lack access to the team " + team + ".";
        }
        diags.addError("Unexpected error reading Korvex Team", detail);
      }
      return {};
    }
    c->setTeam(std::move(got.value()));
  }
  return host::ProviderData(std::shared_ptr<client::Client>(std::move(c)));
}

// The caller owns the provider. It has no fields of its own, so what configure() finds out travels
// solely in the returned ProviderData.
std::unique_ptr<host::Provider> New() { return std::make_unique<korvexProvider>(); }

}  // namespace korvex
