// The korvex_project data source: an existing project, read by name, with
// every setting of the resource.
#include <fmt/format.h>

#include "client/environment/environment_variable.h"
#include "client/projects/project.h"
#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/projects/project.h"
#include "korvex/validators.h"

namespace korvex {

namespace {

const Mode kC = Mode::Computed;

host::Schema buildProjectDataSourceSchema() {
  const std::vector<host::Attribute> environment = {
      attr::set("target", host::Type::string(), kC).describe("The standard environments the variable applies to.")
          .bind(&EnvironmentItem::Target),
      attr::set("custom_environment_ids", host::Type::string(), kC)
          .describe("The IDs of the custom environments the variable applies to.")
          .bind(&EnvironmentItem::CustomEnvironmentIDs),
      attr::string("git_branch", kC).describe("The git branch the variable applies to.")
          .bind(&EnvironmentItem::GitBranch),
      attr::string("key", kC).describe("The name of the variable.").bind(&EnvironmentItem::Key),
      attr::string("value", kC).describe("The value of the variable; null for a sensitive variable.")
          .sensitive()
          .bind(&EnvironmentItem::Value),
      attr::string("id", kC).describe("The ID of the variable.").bind(&EnvironmentItem::ID),
      attr::boolean("sensitive", kC).describe("Whether the variable is sensitive.").bind(&EnvironmentItem::Sensitive),
      attr::string("comment", kC).describe("A comment on the variable.").bind(&EnvironmentItem::Comment),
  };
  const std::vector<host::Attribute> deployHooks = {
      attr::string("id", kC).describe("The ID of the deploy hook.").bind(&DeployHook::ID),
      attr::string("name", kC).describe("The name of the deploy hook.").bind(&DeployHook::Name),
      attr::string("ref", kC).describe("The branch or commit the hook deploys.").bind(&DeployHook::Ref),
      attr::string("url", kC).describe("The URL that triggers the hook.").sensitive().bind(&DeployHook::URL),
  };
  const std::vector<host::Attribute> gitRepository = {
      attr::string("type", kC)
          .describe("The git provider.")
          .validate(validate::oneOf({"github", "gitlab", "bitbucket"}))
          .bind(&GitRepository::Type),
      attr::string("repo", kC).describe("The repository, as owner/name.").bind(&GitRepository::Repo),
      attr::string("production_branch", kC).describe("The branch whose commits deploy to production.")
          .bind(&GitRepository::ProductionBranch),
      attr::setNested("deploy_hooks", deployHooks, kC).describe("Deploy hooks.").bind(&GitRepository::DeployHooks),
  };
  const std::vector<host::Attribute> korvexAuthentication = {
      attr::string("deployment_type", kC).describe("Which deployments need a login.")
          .bind(&KorvexAuthentication::DeploymentType),
  };
  const std::vector<host::Attribute> passwordProtection = {
      attr::string("deployment_type", kC).describe("Which deployments need the password.")
          .bind(&PasswordProtection::DeploymentType),
  };
  const std::vector<host::Attribute> trustedIpAddress = {
      attr::string("value", kC).describe("An address or CIDR range.").sensitive().bind(&TrustedIpAddress::Value),
      attr::string("note", kC).describe("A note on the address.").bind(&TrustedIpAddress::Note),
  };
  const std::vector<host::Attribute> trustedIps = {
      attr::listNested("addresses", trustedIpAddress, kC).describe("The trusted addresses.")
          .bind(&TrustedIps::Addresses),
      attr::string("deployment_type", kC).describe("Which deployments are limited to trusted addresses.")
          .bind(&TrustedIps::DeploymentType),
      attr::string("protection_mode", kC).describe("Whether a trusted address is required.")
          .bind(&TrustedIps::ProtectionMode),
  };
  const std::vector<host::Attribute> oidcTokenConfig = {
      attr::boolean("enabled", kC).describe("Whether deployments get OIDC tokens.").bind(&OIDCTokenConfig::Enabled),
      attr::string("issuer_mode", Mode::OptionalComputed)
          .describe("The issuer of the tokens: team or global.")
          .validate(validate::oneOf({"team", "global"}))
          .bind(&OIDCTokenConfig::IssuerMode),
  };
  const std::vector<host::Attribute> optionsAllowlistPath = {
      attr::string("value", kC).describe("A path prefix.").bind(&OptionsAllowlistPath::Value),
  };
  const std::vector<host::Attribute> optionsAllowlist = {
      attr::listNested("paths", optionsAllowlistPath, kC).describe("Paths whose preflight requests skip protection.")
          .bind(&OptionsAllowlist::Paths),
  };
  const std::vector<host::Attribute> gitComments = {
      attr::boolean("on_pull_request", Mode::Required).describe("Comment on pull requests.")
          .bind(&GitComments::OnPullRequest),
      attr::boolean("on_commit", Mode::Required).describe("Comment on commits.").bind(&GitComments::OnCommit),
  };
  const std::vector<host::Attribute> resourceConfig = {
      attr::string("function_default_cpu_type", kC).describe("The default CPU type of functions.")
          .bind(&ResourceConfig::FunctionDefaultCPUType),
      attr::int64("function_default_timeout", kC).describe("The default time limit of functions, in seconds.")
          .bind(&ResourceConfig::FunctionDefaultTimeout),
      attr::boolean("fluid", kC).describe("Whether functions run on fluid compute.").bind(&ResourceConfig::Fluid),
  };

  host::Schema s;
  s.block.description = "Provides information about an existing project, found by name.";
  s.block.attributes = {
      attr::string("id", kC).describe("The ID of the project.").bind(&ProjectDataSource::ID),
      attrs::dataSourceTeamID("The team that owns the project. Defaults to the provider's team.")
          .bind(&ProjectDataSource::TeamID),
      attr::string("name", Mode::Required)
          .describe("The name of the project.")
          .validate(validate::lengthBetween(1, 52))
          .validate(validate::regexMatches(
              "^[a-z0-9\\-]{0,100}$",
              "The name of a Project can only contain up to 100 alphanumeric lowercase characters and hyphens"))
          .bind(&ProjectDataSource::Name),
      attr::string("build_command", kC).describe("The build command.").bind(&ProjectDataSource::BuildCommand),
      attr::string("dev_command", kC).describe("The development command.").bind(&ProjectDataSource::DevCommand),
      attr::string("ignore_command", kC).describe("The command that decides whether a commit is built.")
          .bind(&ProjectDataSource::IgnoreCommand),
      attr::string("install_command", kC).describe("The install command.").bind(&ProjectDataSource::InstallCommand),
      attr::string("output_directory", kC).describe("The build output directory.")
          .bind(&ProjectDataSource::OutputDirectory),
      attr::string("root_directory", kC).describe("The directory of the sources inside the repository.")
          .bind(&ProjectDataSource::RootDirectory),
      attr::string("framework", kC).describe("The framework preset.").bind(&ProjectDataSource::Framework),
      attr::string("serverless_function_region", kC).describe("The region functions run in.")
          .bind(&ProjectDataSource::ServerlessFunctionRegion),
      attr::string("node_version", kC).describe("The runtime version.").bind(&ProjectDataSource::NodeVersion),
      attr::boolean("public_source", kC).describe("Whether logs and sources are publicly viewable.")
          .bind(&ProjectDataSource::PublicSource),
      attr::setNested("environment", environment, kC).describe("The project's environment variables.")
          .bind(&ProjectDataSource::Environment),
      attr::single("git_repository", gitRepository, kC).describe("The connected git repository.")
          .bind(&ProjectDataSource::GitRepository),
      attr::single("korvex_authentication", korvexAuthentication, kC).describe("Login-based protection.")
          .bind(&ProjectDataSource::KorvexAuthentication),
      attr::single("password_protection", passwordProtection, kC).describe("Password-based protection.")
          .bind(&ProjectDataSource::PasswordProtection),
      attr::single("trusted_ips", trustedIps, kC).describe("IP-based protection.").bind(&ProjectDataSource::TrustedIps),
      attr::single("oidc_token_config", oidcTokenConfig, kC).describe("OIDC tokens for deployments.")
          .bind(&ProjectDataSource::OIDCTokenConfig),
      attr::single("options_allowlist", optionsAllowlist, kC)
          .describe("Paths whose preflight requests skip deployment protection.")
          .bind(&ProjectDataSource::OptionsAllowlist),
      attr::boolean("protection_bypass_for_automation", kC)
          .describe("Whether the automation bypass secret is enabled.")
          .bind(&ProjectDataSource::ProtectionBypassForAutomation),
      attr::string("protection_bypass_for_automation_secret", kC)
          .describe("The automation bypass secret.")
          .sensitive()
          .validate(validate::regexMatches(
              "^[a-zA-Z0-9]{32}$",
              "Specify `generate` to have the value generated automatically, or specify a 32 character secret."))
          .validate(validateAutomationBypassSecretConditional())
          .bind(&ProjectDataSource::ProtectionBypassForAutomationSecret),
      attr::boolean("automatically_expose_system_environment_variables", kC)
          .describe("Whether system environment variables are exposed to deployments.")
          .bind(&ProjectDataSource::AutoExposeSystemEnvVars),
      attr::boolean("enable_affected_projects_deployments", kC)
          .describe("Whether only projects affected by a change are deployed.")
          .bind(&ProjectDataSource::EnableAffectedProjectsDeployments),
      attr::single("git_comments", gitComments, kC).describe("Git comment settings.")
          .bind(&ProjectDataSource::GitComments),
      attr::boolean("preview_comments", kC).describe("Whether comments on preview deployments are enabled.")
          .bind(&ProjectDataSource::PreviewComments),
      attr::boolean("auto_assign_custom_domains", kC)
          .describe("Whether production domains are assigned on each production deployment.")
          .bind(&ProjectDataSource::AutoAssignCustomDomains),
      attr::boolean("git_lfs", kC).describe("Whether git LFS is supported.").bind(&ProjectDataSource::GitLFS),
      attr::boolean("function_failover", kC).describe("Whether functions fail over to another region.")
          .bind(&ProjectDataSource::FunctionFailover),
      attr::boolean("customer_success_code_visibility", kC).describe("Whether support may inspect the sources.")
          .bind(&ProjectDataSource::CustomerSuccessCodeVisibility),
      attr::boolean("git_fork_protection", kC).describe("Whether pull requests from forks need authorisation.")
          .bind(&ProjectDataSource::GitForkProtection),
      attr::boolean("prioritise_production_builds", kC).describe("Whether production builds go first.")
          .bind(&ProjectDataSource::PrioritiseProductionBuilds),
      attr::boolean("directory_listing", kC).describe("Whether directories without an index are listed.")
          .bind(&ProjectDataSource::DirectoryListing),
      attr::string("skew_protection", kC).describe("How long skew protection lasts.")
          .bind(&ProjectDataSource::SkewProtection),
      attr::single("resource_config", resourceConfig, kC).describe("Resources of the project's functions.")
          .bind(&ProjectDataSource::ResourceConfig),
  };
  return s;
}

class ProjectDataSourceImpl : public DataSourceBase {
 public:
  std::string typeSuffix() const override { return "_project"; }
  host::Schema schema() const override { return projectDataSourceSchema(); }

  void read(host::Context& ctx, const host::DataReadRequest& req, host::StateResponse& resp) override {
    ProjectDataSource config;
    if (!req.config.get(config, resp.diags)) return;
    client::Client& c = client();
    auto got = client::GetProject(c, ctx, config.Name.get(), config.TeamID.get());
    if (!got.ok()) {
      addOpError(resp.diags,
                 searchingTeam({"Error reading project",
                                fmt::format("Could not read project {} {}", config.TeamID.get(), config.Name.get()),
                                ""},
                               c, config.TeamID.get()),
                 got.error());
      return;
    }
    auto envs = client::GetEnvironmentVariables(c, ctx, got.value().ID, got.value().TeamID);
    // Every variable is listed (a known empty set), sensitive ones without a
    // value; git comments mirror the answer.
    Project previous = emptyProject();
    const host::Block& resource = projectSchema().block;
    previous.Environment = host::Value::set(resource.attribute("environment")->valueType()->elem, {});
    if (got.value().GitComments) {
      previous.GitComments = host::writeNested(
          *resource.attribute("git_comments"),
          GitComments{got.value().GitComments->OnPullRequest, got.value().GitComments->OnCommit});
    }
    setStateFrom(
        ctx, resp, envs, OnNotFound::Report, variablesWords("read", "read project"),
        [&](const auto& vars) -> client::Result<ProjectDataSource> {
          auto result = convertedFor("read", convertResponseToProject(ctx, got.value(), previous, vars));
          if (!result.ok()) return result.error();
          return toProjectDataSource(result.value());
        },
        [](const ProjectDataSource& m) {
          return host::LogFields{{"team_id", m.TeamID.get()}, {"project_id", m.ID.get()}};
        });
  }
};

}  // namespace

const host::Schema& projectDataSourceSchema() {
  static const host::Schema s = buildProjectDataSourceSchema();
  return s;
}

const host::TypeRef& projectDataSourceType() {
  static const host::TypeRef t = projectDataSourceSchema().valueType();
  return t;
}

std::unique_ptr<host::DataSource> newProjectDataSource() { return std::make_unique<ProjectDataSourceImpl>(); }

}  // namespace korvex
