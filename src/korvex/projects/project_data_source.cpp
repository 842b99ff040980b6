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

// The resource's attribute of that name (or path of names), read only.
host::Attribute readOnlyAt(std::initializer_list<const char*> names) { return readOnly(projectAttr(names)); }

host::Schema buildProjectDataSourceSchema() {
  const std::vector<host::Attribute> environment = {
      attr::set("target", host::Type::string(), kC).describe("The standard environments the variable applies to.")
          .bind(&EnvironmentItem::Target),
      readOnlyAt({"environment", "custom_environment_ids"}),
      readOnlyAt({"environment", "git_branch"}),
      readOnlyAt({"environment", "key"}),
      attr::string("value", kC).describe("The value of the variable; null for a sensitive variable.")
          .sensitive()
          .bind(&EnvironmentItem::Value),
      readOnlyAt({"environment", "id"}),
      attr::boolean("sensitive", kC).describe("Whether the variable is sensitive.").bind(&EnvironmentItem::Sensitive),
      readOnlyAt({"environment", "comment"}),
  };
  const std::vector<host::Attribute> gitRepository = {
      attr::string("type", kC)
          .describe("The git provider.")
          .validate(validate::oneOf({"github", "gitlab", "bitbucket"}))
          .bind(&GitRepository::Type),
      readOnlyAt({"git_repository", "repo"}),
      readOnlyAt({"git_repository", "production_branch"}),
      attr::setNested("deploy_hooks", readOnlyAt({"git_repository", "deploy_hooks"}).nested, kC)
          .describe("Deploy hooks.")
          .bind(&GitRepository::DeployHooks),
  };
  const std::vector<host::Attribute> passwordProtection = {
      attr::string("deployment_type", kC).describe("Which deployments need the password.")
          .bind(&PasswordProtectionWithPassword::DeploymentType),
  };
  const std::vector<host::Attribute> trustedIps = {
      attr::listNested("addresses", readOnlyAt({"trusted_ips", "addresses"}).nested, kC)
          .describe("The trusted addresses.")
          .bind(&TrustedIps::Addresses),
      readOnlyAt({"trusted_ips", "deployment_type"}),
      attr::string("protection_mode", kC).describe("Whether a trusted address is required.")
          .bind(&TrustedIps::ProtectionMode),
  };
  const std::vector<host::Attribute> oidcTokenConfig = {
      readOnlyAt({"oidc_token_config", "enabled"}),
      attr::string("issuer_mode", Mode::OptionalComputed)
          .describe("The issuer of the tokens: team or global.")
          .validate(validate::oneOf({"team", "global"}))
          .bind(&OIDCTokenConfig::IssuerMode),
  };
  const std::vector<host::Attribute> optionsAllowlist = {
      attr::listNested("paths", readOnlyAt({"options_allowlist", "paths"}).nested, kC)
          .describe("Paths whose preflight requests skip protection.")
          .bind(&OptionsAllowlist::Paths),
  };
  // The answer's git comments, as the resource takes them.
  const std::vector<host::Attribute> gitComments = projectSchema().block.attribute("git_comments")->nested;

  host::Schema s;
  s.block.description = "Provides information about an existing project, found by name.";
  s.block.attributes = {
      attr::string("id", kC).describe("The ID of the project.").bind(&Project::ID),
      attrs::dataSourceTeamID("The team that owns the project. Defaults to the provider's team.")
          .bind(&Project::TeamID),
      // The project is found by its name, checked as the resource checks it.
      *projectSchema().block.attribute("name"),
      readOnlyAt({"build_command"}),
      readOnlyAt({"dev_command"}),
      readOnlyAt({"ignore_command"}),
      readOnlyAt({"install_command"}),
      readOnlyAt({"output_directory"}),
      readOnlyAt({"root_directory"}),
      readOnlyAt({"framework"}),
      readOnlyAt({"serverless_function_region"}),
      attr::string("node_version", kC).describe("The runtime version.").bind(&Project::NodeVersion),
      readOnlyAt({"public_source"}),
      attr::setNested("environment", environment, kC).describe("The project's environment variables.")
          .bind(&Project::Environment),
      attr::single("git_repository", gitRepository, kC).describe("The connected git repository.")
          .bind(&Project::GitRepository),
      attr::single("korvex_authentication", readOnlyAt({"korvex_authentication"}).nested, kC)
          .describe("Login-based protection.")
          .bind(&Project::KorvexAuthentication),
      attr::single("password_protection", passwordProtection, kC).describe("Password-based protection.")
          .bind(&Project::PasswordProtection),
      attr::single("trusted_ips", trustedIps, kC).describe("IP-based protection.").bind(&Project::TrustedIps),
      attr::single("oidc_token_config", oidcTokenConfig, kC).describe("OIDC tokens for deployments.")
          .bind(&Project::OIDCTokenConfig),
      attr::single("options_allowlist", optionsAllowlist, kC)
          .describe("Paths whose preflight requests skip deployment protection.")
          .bind(&Project::OptionsAllowlist),
      readOnlyAt({"protection_bypass_for_automation"}),
      attr::string("protection_bypass_for_automation_secret", kC)
          .describe("The automation bypass secret.")
          .sensitive()
          .validate(validate::regexMatches(
              "^[a-zA-Z0-9]{32}$",
              "Specify `generate` to have the value generated automatically, or specify a 32 character secret."))
          .validate(validateAutomationBypassSecretConditional())
          .bind(&Project::ProtectionBypassForAutomationSecret),
      readOnlyAt({"automatically_expose_system_environment_variables"}),
      readOnlyAt({"enable_affected_projects_deployments"}),
      attr::single("git_comments", gitComments, kC).describe("Git comment settings.")
          .bind(&Project::GitComments),
      readOnlyAt({"preview_comments"}),
      readOnlyAt({"auto_assign_custom_domains"}),
      readOnlyAt({"git_lfs"}),
      attr::boolean("function_failover", kC).describe("Whether functions fail over to another region.")
          .bind(&Project::FunctionFailover),
      readOnlyAt({"customer_success_code_visibility"}),
      attr::boolean("git_fork_protection", kC).describe("Whether pull requests from forks need authorisation.")
          .bind(&Project::GitForkProtection),
      attr::boolean("prioritise_production_builds", kC).describe("Whether production builds go first.")
          .bind(&Project::PrioritiseProductionBuilds),
      readOnlyAt({"directory_listing"}),
      attr::string("skew_protection", kC).describe("How long skew protection lasts.")
          .bind(&Project::SkewProtection),
      readOnlyAt({"resource_config"}),
  };
  return s;
}

// The data source's schema, bound to the resource's model (its password
// protection shows the deployment type alone).
const host::Schema& projectDataSourceSchema() {
  static const host::Schema s = buildProjectDataSourceSchema();
  return s;
}

// The data source lists trusted addresses and allowlisted paths (the
// resource holds them as sets).
Project listed(Project p) {
  const host::TypeRef& type = projectDataSourceSchema().valueType();
  auto toList = [&](host::Value& v, const host::Path& path) {
    const host::TypeRef lt = host::typeAt(type, path);
    if (lt && v.isKnown()) v = host::Value::list(lt->elem, v.elements());
  };
  if (p.TrustedIps.isKnown()) toList(p.TrustedIps.mut().Addresses, host::Path{}.attr("trusted_ips").attr("addresses"));
  if (p.OptionsAllowlist.isKnown())
    toList(p.OptionsAllowlist.mut().Paths, host::Path{}.attr("options_allowlist").attr("paths"));
  return p;
}

class ProjectDataSourceImpl : public ModelDataSource<Project> {
 public:
  ProjectDataSourceImpl() : ModelDataSource("_project", projectDataSourceSchema) {}

  void read(host::Context& ctx, Project& config, host::StateResponse& resp) override {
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
    Project previous = withGitCommentsOf(got.value());
    previous.Environment = host::Value::set(projectSchema().block.attribute("environment")->valueType()->elem, {});
    setStateFrom(
        ctx, resp, envs, OnNotFound::Report, variablesWords("read", "read project"),
        [&](const auto& vars) -> client::Result<Project> {
          auto result = convertedFor("read", convertResponseToProject(ctx, got.value(), previous, vars));
          if (!result.ok()) return result.error();
          return listed(std::move(result.value()));
        },
        projectIDs);
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newProjectDataSource() { return std::make_unique<ProjectDataSourceImpl>(); }

}  // namespace korvex
