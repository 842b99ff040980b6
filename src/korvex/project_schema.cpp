// The korvex_project resource schema and the bindings of its model records.
#include "korvex/project.h"

#include "korvex/validators.h"

using korvex::DeployHook;
using korvex::GitComments;
using korvex::GitRepository;
using korvex::KorvexAuthentication;
using korvex::OIDCTokenConfig;
using korvex::OptionsAllowlist;
using korvex::OptionsAllowlistPath;
using korvex::PasswordProtection;
using korvex::PasswordProtectionWithPassword;
using korvex::Project;
using korvex::ProjectDataSource;
using korvex::ResourceConfig;
using korvex::TrustedIpAddress;
using korvex::TrustedIps;

// Each get() in this style builds its model on the first call and hands out the same object
// afterwards; C++ guarantees that such a local static is initialised once, even with concurrent
// callers. The string is the attribute name in the schema and the member pointer is where its
// value lives in the record. The compiler catches a missing member but not a misspelt string, so
// the names here must be kept equal to those in the deployHooks list of buildProjectSchema.
const host::Model<DeployHook>& host::ModelOf<DeployHook>::get() {
  static const auto m = host::Model<DeployHook>()
                            .field("name", &DeployHook::Name)
                            .field("ref", &DeployHook::Ref)
                            .field("url", &DeployHook::URL)
                            .field("id", &DeployHook::ID);
  return m;
}

// The deploy_hooks attribute is a nested set, and its elements have the four attributes bound for
// DeployHook above. A new attribute on a hook therefore belongs in that binding and not here.
const host::Model<GitRepository>& host::ModelOf<GitRepository>::get() {
  static const auto m = host::Model<GitRepository>()
                            .field("type", &GitRepository::Type)
                            .field("repo", &GitRepository::Repo)
                            .field("production_branch", &GitRepository::ProductionBranch)
                            .field("deploy_hooks", &GitRepository::DeployHooks);
  return m;
}

// The schema gives this block a default object, so a project that leaves korvex_authentication out
// still has a deployment_type to bind.
const host::Model<KorvexAuthentication>& host::ModelOf<KorvexAuthentication>::get() {
  static const auto m =
      host::Model<KorvexAuthentication>().field("deployment_type", &KorvexAuthentication::DeploymentType);
  return m;
}

// Two records describe password protection. This one has both attributes of the passwordProtection
// list in the schema; the next one binds deployment_type alone and has no place for the password.
// A change to deployment_type has to be made in both.
const host::Model<PasswordProtectionWithPassword>& host::ModelOf<PasswordProtectionWithPassword>::get() {
  static const auto m = host::Model<PasswordProtectionWithPassword>()
                            .field("deployment_type", &PasswordProtectionWithPassword::DeploymentType)
                            .field("password", &PasswordProtectionWithPassword::Password);
  return m;
}

const host::Model<PasswordProtection>& host::ModelOf<PasswordProtection>::get() {
  static const auto m =
      host::Model<PasswordProtection>().field("deployment_type", &PasswordProtection::DeploymentType);
  return m;
}

const host::Model<TrustedIpAddress>& host::ModelOf<TrustedIpAddress>::get() {
  static const auto m = host::Model<TrustedIpAddress>()
                            .field("value", &TrustedIpAddress::Value)
                            .field("note", &TrustedIpAddress::Note);
  return m;
}

// The addresses are nested objects too, with the value and note bound for TrustedIpAddress. The
// order of the field calls differs from the order in the schema, since attributes are paired by
// name.
const host::Model<TrustedIps>& host::ModelOf<TrustedIps>::get() {
  static const auto m = host::Model<TrustedIps>()
                            .field("deployment_type", &TrustedIps::DeploymentType)
                            .field("addresses", &TrustedIps::Addresses)
                            .field("protection_mode", &TrustedIps::ProtectionMode);
  return m;
}

// Both attributes have to stay in step with two places in the schema: the oidcTokenConfig list and
// the default object built from it.
const host::Model<OIDCTokenConfig>& host::ModelOf<OIDCTokenConfig>::get() {
  static const auto m = host::Model<OIDCTokenConfig>()
                            .field("enabled", &OIDCTokenConfig::Enabled)
                            .field("issuer_mode", &OIDCTokenConfig::IssuerMode);
  return m;
}

const host::Model<OptionsAllowlistPath>& host::ModelOf<OptionsAllowlistPath>::get() {
  static const auto m = host::Model<OptionsAllowlistPath>().field("value", &OptionsAllowlistPath::Value);
  return m;
}

const host::Model<OptionsAllowlist>& host::ModelOf<OptionsAllowlist>::get() {
  static const auto m = host::Model<OptionsAllowlist>().field("paths", &OptionsAllowlist::Paths);
  return m;
}

const host::Model<GitComments>& host::ModelOf<GitComments>::get() {
  static const auto m = host::Model<GitComments>()
                            .field("on_pull_request", &GitComments::OnPullRequest)
                            .field("on_commit", &GitComments::OnCommit);
  return m;
}

// These names match the resourceConfig list, where all three settings may be left out and are then
// filled in by the platform.
const host::Model<ResourceConfig>& host::ModelOf<ResourceConfig>::get() {
  static const auto m = host::Model<ResourceConfig>()
                            .field("function_default_cpu_type", &ResourceConfig::FunctionDefaultCPUType)
                            .field("function_default_timeout", &ResourceConfig::FunctionDefaultTimeout)
                            .field("fluid", &ResourceConfig::Fluid);
  return m;
}

namespace {

// Binds the attributes the resource and the data source share.
template <class R>
host::Model<R> commonProjectFields() {
  // Each &R::Member is looked up when the template is instantiated, so both Project and
  // ProjectDataSource need a member of every name used here, or the build fails. The member types
  // may differ between the two records, because the pointer type is deduced separately for each.
  // Several members share their name with a record type, such as GitRepository; here the qualified
  // name means the member. A new project attribute needs a line here, a member in both records and
  // an entry in the schema under the same string.
  return host::Model<R>()
      .field("build_command", &R::BuildCommand)
      .field("dev_command", &R::DevCommand)
      .field("environment", &R::Environment)
      .field("framework", &R::Framework)
      .field("git_repository", &R::GitRepository)
      .field("id", &R::ID)
      .field("ignore_command", &R::IgnoreCommand)
      .field("install_command", &R::InstallCommand)
      .field("name", &R::Name)
      .field("node_version", &R::NodeVersion)
      .field("output_directory", &R::OutputDirectory)
      .field("public_source", &R::PublicSource)
      .field("root_directory", &R::RootDirectory)
      .field("serverless_function_region", &R::ServerlessFunctionRegion)
      .field("team_id", &R::TeamID)
      .field("korvex_authentication", &R::KorvexAuthentication)
      .field("password_protection", &R::PasswordProtection)
      .field("trusted_ips", &R::TrustedIps)
      .field("oidc_token_config", &R::OIDCTokenConfig)
      .field("options_allowlist", &R::OptionsAllowlist)
      .field("protection_bypass_for_automation", &R::ProtectionBypassForAutomation)
      .field("protection_bypass_for_automation_secret", &R::ProtectionBypassForAutomationSecret)
      .field("automatically_expose_system_environment_variables", &R::AutoExposeSystemEnvVars)
      .field("git_comments", &R::GitComments)
      .field("preview_comments", &R::PreviewComments)
      .field("auto_assign_custom_domains", &R::AutoAssignCustomDomains)
      .field("git_lfs", &R::GitLFS)
      .field("function_failover", &R::FunctionFailover)
      .field("customer_success_code_visibility", &R::CustomerSuccessCodeVisibility)
      .field("git_fork_protection", &R::GitForkProtection)
      .field("prioritise_production_builds", &R::PrioritiseProductionBuilds)
      .field("directory_listing", &R::DirectoryListing)
      .field("enable_affected_projects_deployments", &R::EnableAffectedProjectsDeployments)
      .field("skew_protection", &R::SkewProtection)
      .field("resource_config", &R::ResourceConfig);
}

}  // namespace

// The shared list is the whole model: Project adds no bindings of its own. An attribute that only
// the resource has would be chained onto the result here.
const host::Model<Project>& host::ModelOf<Project>::get() {
  static const auto m = commonProjectFields<Project>();
  return m;
}

const host::Model<ProjectDataSource>& host::ModelOf<ProjectDataSource>::get() {
  static const auto m = commonProjectFields<ProjectDataSource>();
  return m;
}

namespace korvex {

namespace {

// The bypass was enabled and stays enabled: the secret the platform generated stays too.
bool bypassStaysOn(const host::PlanModifierRequest& req) {
  // The attributes are read from the roots of the prior state and the plan, because the modifier
  // that uses this check sits on the secret but the decision depends on its sibling flag.
  const host::Value* prior = req.stateRoot.attr("protection_bypass_for_automation");
  const host::Value* planned = req.planRoot.attr("protection_bypass_for_automation");
  // A missing attribute, one whose value is not known yet and a plain false all count as not
  // enabled. The order of the tests matters, since asBool is reached only for a value that is
  // present and known. With true in the state and true in the plan the result is true; with false
  // or nothing in the state and true in the plan it is false, so a bypass that is just being
  // switched on does not inherit an old secret.
  auto isTrue = [](const host::Value* v) { return v && v->isKnown() && v->asBool(); };
  return isTrue(prior) && isTrue(planned);
}

}  // namespace

namespace {

using host::Mode;
namespace attr = host::attr;
namespace planmod = host::planmod;
namespace validate = host::validate;

const char* const kNameMessage =
    "The name of a Project can only contain up to 100 alphanumeric lowercase characters and hyphens";
const char* const kSecretMessage =
    "Specify `generate` to have the value generated automatically, or specify a 32 character secret.";

// Builds a default value for a nested block whose object type is taken from the block's own
// attribute list. The attribute made here is a throwaway: only its valueType is used, so its name
// never reaches the schema. Callers pass the same list they give to attr::single and a value for
// each attribute in it, which keeps the default and the block of one type when the list changes.
host::Value objectDefault(const std::vector<host::Attribute>& nested, host::ValueMap values) {
  host::Attribute a = attr::single("x", nested, Mode::Optional);
  return host::Value::object(a.valueType(), std::move(values));
}

// Assembles the schema from the inside out: the nested attribute lists come first as locals,
// because the top-level list refers to them and two of them are used twice, once for the block and
// once for its default. It does the full work on each call, so other code should go through
// projectSchema, which keeps one copy.
host::Schema buildProjectSchema() {
  // A variable must say where it applies, through target, custom_environment_ids or both. The
  // atLeastOneOf check stands on both attributes and names both, and sizeAtLeast(1) stops an empty
  // set from passing as an answer. Both are also computed, so a variable with only target set to
  // production can still get a value for custom_environment_ids after the apply. The value is
  // marked sensitive regardless of the separate sensitive flag, which is a setting of the variable
  // itself.
  const std::vector<host::Attribute> environment = {
      attr::set("target", host::Type::string(), Mode::OptionalComputed)
          .describe("The standard environments the variable applies to: production, preview and development.")
          .validate(validate::eachValue({validate::oneOf({"production", "preview", "development"})}))
          .validate(validate::sizeAtLeast(1))
          .validate(validate::atLeastOneOf({"target", "custom_environment_ids"}))
          .modify(planmod::useNonNullStateForUnknown()),
      attr::set("custom_environment_ids", host::Type::string(), Mode::OptionalComputed)
          .describe("The IDs of the custom environments the variable applies to.")
          .validate(validate::sizeAtLeast(1))
          .validate(validate::atLeastOneOf({"target", "custom_environment_ids"}))
          .modify(planmod::useNonNullStateForUnknown()),
      attr::string("git_branch", Mode::Optional).describe("The git branch the variable applies to."),
      attr::string("key", Mode::Required).describe("The name of the variable."),
      attr::string("value", Mode::Required).describe("The value of the variable.").sensitive(),
      attr::string("id", Mode::Computed).describe("The ID of the variable."),
      attr::boolean("sensitive", Mode::OptionalComputed)
          .describe("Whether the variable is sensitive: its value can never be read back."),
      attr::string("comment", Mode::OptionalComputed)
          .describe("A comment on the variable.")
          .validate(validate::lengthBetween(0, 1000)),
  };
  // Only name and ref come from the configuration; id and url are known once the hook exists. The
  // url is sensitive because whoever holds it can trigger a deployment.
  const std::vector<host::Attribute> deployHooks = {
      attr::string("id", Mode::Computed).describe("The ID of the deploy hook."),
      attr::string("name", Mode::Required).describe("The name of the deploy hook."),
      attr::string("ref", Mode::Required).describe("The branch or commit the hook deploys."),
      attr::string("url", Mode::Computed).describe("The URL that triggers the hook.").sensitive(),
  };
  // When production_branch is left out, the value comes from the platform, and the modifier keeps
  // a known one from showing as unknown in later plans. The provider names are matched exactly, so
  // GitHub with capitals is rejected.
  const std::vector<host::Attribute> gitRepository = {
      attr::string("type", Mode::Required)
          .describe("The git provider: github, gitlab or bitbucket.")
          .validate(validate::oneOf({"github", "gitlab", "bitbucket"})),
      attr::string("repo", Mode::Required).describe("The repository, as owner/name."),
      attr::string("production_branch", Mode::OptionalComputed)
          .describe("The branch whose commits deploy to production.")
          .modify(planmod::useNonNullStateForUnknown()),
      attr::setNested("deploy_hooks", deployHooks, Mode::Optional)
          .describe("Deploy hooks: URLs that trigger a deployment of a branch or commit."),
  };
  // Of the protection blocks, this is the one that accepts none. It needs that value because
  // leaving the block out does not switch the protection off: the default further down then sets
  // standard_protection. Turning the login off takes an explicit deployment_type of none.
  const std::vector<host::Attribute> korvexAuthentication = {
      attr::string("deployment_type", Mode::Required)
          .describe("Which deployments need a login.")
          .modify(planmod::useStateForUnknown())
          .validate(validate::oneOf({"standard_protection", "all_deployments", "only_preview_deployments", "none"})),
  };
  // There is no none here, since the block is optional without a default and is switched off by
  // leaving it out. A block that is present must carry a password of 1 to 72 characters.
  const std::vector<host::Attribute> passwordProtection = {
      attr::string("password", Mode::Required)
          .describe("The password visitors must give.")
          .sensitive()
          .validate(validate::lengthBetween(1, 72)),
      attr::string("deployment_type", Mode::Required)
          .describe("Which deployments need the password.")
          .modify(planmod::useStateForUnknown())
          .validate(validate::oneOf({"standard_protection", "all_deployments", "only_preview_deployments"})),
  };
  const std::vector<host::Attribute> trustedIpAddress = {
      attr::string("value", Mode::Required).describe("An address or CIDR range.").sensitive(),
      attr::string("note", Mode::Optional).describe("A note on the address."),
  };
  // This list allows one scope the other protections do not have, only_production_deployments. At
  // least one address is required, so a present block cannot be empty. Because protection_mode has
  // a default, a block with just addresses and deployment_type is planned as trusted_ip_required,
  // the stricter of the two modes.
  const std::vector<host::Attribute> trustedIps = {
      attr::setNested("addresses", trustedIpAddress, Mode::Required)
          .describe("The trusted addresses.")
          .validate(validate::sizeAtLeast(1))
          .modify(planmod::useStateForUnknown()),
      attr::string("deployment_type", Mode::Required)
          .describe("Which deployments are limited to trusted addresses.")
          .modify(planmod::useStateForUnknown())
          .validate(validate::oneOf({"standard_protection", "all_deployments", "only_production_deployments",
                                     "only_preview_deployments"})),
      attr::string("protection_mode", Mode::OptionalComputed)
          .describe("Whether a trusted address is required, or is an alternative to the other protections.")
          .byDefault(host::Value::string("trusted_ip_required"))
          .modify(planmod::useStateForUnknown())
          .validate(validate::oneOf({"trusted_ip_required", "trusted_ip_optional"})),
  };
  // The default for issuer_mode applies inside a block that is written out: one with only enabled
  // set gets team. A project without the block gets the whole default object from the top-level
  // list instead, which has enabled false and issuer_mode global. The two defaults are separate,
  // and changing one leaves the other as it is.
  const std::vector<host::Attribute> oidcTokenConfig = {
      attr::boolean("enabled", Mode::Required).describe("Whether deployments get OIDC tokens."),
      attr::string("issuer_mode", Mode::OptionalComputed)
          .describe("The issuer of the tokens: team or global.")
          .byDefault(host::Value::string("team"))
          .modify(planmod::useStateForUnknown())
          .validate(validate::oneOf({"team", "global"})),
  };
  const std::vector<host::Attribute> optionsAllowlistPath = {
      attr::string("value", Mode::Required).describe("A path prefix."),
  };
  // To allow no paths, the block is left out; an empty paths set does not pass validation.
  const std::vector<host::Attribute> optionsAllowlist = {
      attr::setNested("paths", optionsAllowlistPath, Mode::Required)
          .describe("Paths whose preflight requests skip deployment protection.")
          .validate(validate::sizeAtLeast(1))
          .modify(planmod::useStateForUnknown()),
  };
  // Both flags are required, so a block cannot set one and leave the other open.
  const std::vector<host::Attribute> gitComments = {
      attr::boolean("on_pull_request", Mode::Required).describe("Comment on pull requests."),
      attr::boolean("on_commit", Mode::Required).describe("Comment on commits."),
  };
  // Each setting can be given alone, and the others are then filled in by the platform and kept
  // from the prior state. The timeout accepts 1 and 900 themselves but not 0 or 901.
  const std::vector<host::Attribute> resourceConfig = {
      attr::string("function_default_cpu_type", Mode::OptionalComputed)
          .describe("The default CPU type of functions.")
          .validate(validate::oneOf({"standard_legacy", "standard", "performance"}))
          .modify(planmod::useNonNullStateForUnknown()),
      attr::int64("function_default_timeout", Mode::OptionalComputed)
          .describe("The default time limit of functions, in seconds.")
          .validate(validate::int64Between(1, 900))
          .modify(planmod::useNonNullStateForUnknown()),
      attr::boolean("fluid", Mode::OptionalComputed)
          .describe("Whether functions run on fluid compute.")
          .modify(planmod::useNonNullStateForUnknown()),
  };

  // The mode of an attribute decides what leaving it out means. Optional alone gives null, and
  // OptionalComputed gives either the default or a value the platform reports. The
  // useStateForUnknown modifiers on computed attributes keep that reported value in later plans,
  // which would otherwise show it as unknown on every update.
  host::Schema s;
  s.block.description =
      "Provides a Project resource: a korvex project with its build settings, git connection, deployment "
      "protection, environment variables and function settings.";
  // These names are the ones commonProjectFields binds, so a rename has to be made in both places.
  // Changing a configured team_id replaces the project, while a name change has no such modifier
  // and is an update in place. The bypass secret uses a conditional modifier: the old secret is
  // carried over only while bypassStaysOn holds. Attributes with a fixed default, such as
  // git_fork_protection, return to that default when removed from the configuration, whereas those
  // that keep the state value hold on to the last one.
  s.block.attributes = {
      attr::string("id", Mode::Computed).describe("The ID of the project.").modify(planmod::useStateForUnknown()),
      attr::string("team_id", Mode::OptionalComputed)
          .describe("The team that owns the project. Defaults to the provider's team.")
          .modify(planmod::useStateForUnknown())
          .modify(planmod::requiresReplaceIfConfigured()),
      attr::string("name", Mode::Required)
          .describe("The name of the project.")
          .validate(validate::lengthBetween(1, 52))
          .validate(validate::regexMatches("^[a-z0-9\\-]{0,100}$", kNameMessage)),
      attr::string("build_command", Mode::Optional).describe("The build command."),
      attr::string("dev_command", Mode::Optional).describe("The development command."),
      attr::string("ignore_command", Mode::Optional).describe("The command that decides whether a commit is built."),
      attr::string("install_command", Mode::Optional).describe("The install command."),
      attr::string("output_directory", Mode::Optional).describe("The build output directory."),
      attr::string("root_directory", Mode::Optional).describe("The directory of the sources inside the repository."),
      attr::string("framework", Mode::Optional).describe("The framework preset.").validate(validatorFramework()),
      attr::string("serverless_function_region", Mode::OptionalComputed)
          .describe("The region functions run in.")
          .modify(planmod::useStateForUnknown())
          .validate(validatorServerlessFunctionRegion()),
      attr::string("node_version", Mode::OptionalComputed)
          .describe("The runtime version: 18.x, 20.x or 22.x.")
          .modify(planmod::useStateForUnknown())
          .validate(validate::oneOf({"18.x", "20.x", "22.x"})),
      attr::boolean("public_source", Mode::Optional).describe("Whether logs and sources are publicly viewable."),
      attr::setNested("environment", environment, Mode::Optional)
          .describe("Environment variables managed with the project."),
      attr::single("git_repository", gitRepository, Mode::Optional)
          .describe("The connected git repository.")
          .modify(planmod::useStateForUnknown()),
      attr::single("korvex_authentication", korvexAuthentication, Mode::OptionalComputed)
          .describe("Login-based deployment protection.")
          .modify(planmod::useStateForUnknown())
          .byDefault(objectDefault(korvexAuthentication,
                                   {{"deployment_type", host::Value::string("standard_protection")}})),
      attr::single("password_protection", passwordProtection, Mode::Optional)
          .describe("Password-based deployment protection."),
      attr::single("trusted_ips", trustedIps, Mode::Optional).describe("IP-based deployment protection."),
      attr::single("oidc_token_config", oidcTokenConfig, Mode::OptionalComputed)
          .describe("OIDC tokens for deployments.")
          .byDefault(objectDefault(oidcTokenConfig, {{"enabled", host::Value::boolean(false)},
                                                     {"issuer_mode", host::Value::string("global")}})),
      attr::single("options_allowlist", optionsAllowlist, Mode::Optional)
          .describe("Paths whose preflight requests skip deployment protection."),
      attr::boolean("protection_bypass_for_automation", Mode::Optional)
          .describe("Whether the automation bypass secret is enabled."),
      attr::string("protection_bypass_for_automation_secret", Mode::OptionalComputed)
          .describe("The automation bypass secret; generated when not given.")
          .sensitive()
          .modify(planmod::useStateForUnknownIf(bypassStaysOn, "The secret stays while the bypass stays enabled."))
          .validate(validate::regexMatches("^[a-zA-Z0-9]{32}$", kSecretMessage))
          .validate(validateAutomationBypassSecretConditional()),
      attr::boolean("automatically_expose_system_environment_variables", Mode::OptionalComputed)
          .describe("Whether system environment variables are exposed to deployments.")
          .modify(planmod::useStateForUnknown()),
      attr::boolean("enable_affected_projects_deployments", Mode::Optional)
          .describe("Whether only projects affected by a change are deployed."),
      attr::single("git_comments", gitComments, Mode::Optional).describe("Git comment settings."),
      attr::boolean("preview_comments", Mode::Optional)
          .describe("Whether comments on preview deployments are enabled.")
          .modify(planmod::useStateForUnknown()),
      attr::boolean("auto_assign_custom_domains", Mode::OptionalComputed)
          .describe("Whether production domains are assigned on each production deployment.")
          .byDefault(host::Value::boolean(true)),
      attr::boolean("git_lfs", Mode::OptionalComputed)
          .describe("Whether git LFS is supported.")
          .modify(planmod::useStateForUnknown()),
      attr::boolean("function_failover", Mode::OptionalComputed)
          .describe("Whether functions fail over to another region automatically.")
          .modify(planmod::useStateForUnknown()),
      attr::boolean("customer_success_code_visibility", Mode::OptionalComputed)
          .describe("Whether support may inspect the sources.")
          .modify(planmod::useStateForUnknown()),
      attr::boolean("git_fork_protection", Mode::OptionalComputed)
          .describe("Whether pull requests from forks need authorisation to deploy.")
          .byDefault(host::Value::boolean(true)),
      attr::boolean("prioritise_production_builds", Mode::OptionalComputed)
          .describe("Whether production builds go before preview builds.")
          .modify(planmod::useStateForUnknown()),
      attr::boolean("directory_listing", Mode::OptionalComputed)
          .describe("Whether directories without an index are listed.")
          .modify(planmod::useStateForUnknown()),
      attr::string("skew_protection", Mode::Optional)
          .describe("How long skew protection lasts: 30 minutes, 12 hours, 1 day or 7 days.")
          .validate(validate::oneOf({"30 minutes", "12 hours", "1 day", "7 days"})),
      attr::single("resource_config", resourceConfig, Mode::OptionalComputed)
          .describe("Resources of the project's functions.")
          .modify(planmod::useStateForUnknown()),
  };
  return s;
}

}  // namespace

// The schema is built on first use and lives until the program ends, so references to it or to
// parts of it can be kept. Building on demand also means callers do not depend on the order in
// which static objects of different source files are initialised.
const host::Schema& projectSchema() {
  static const host::Schema s = buildProjectSchema();
  return s;
}

// Derived from the schema, so an attribute added there is part of the type without further work.
// The type is cached because it cannot change once the schema is built.
const host::TypeRef& projectType() {
  static const host::TypeRef t = projectSchema().valueType();
  return t;
}

// The record is filled through the model binding from an empty object of the project type, not
// returned as default-constructed, so its fields are in the form a normal read would give them.
// The diagnostics stay local, as the input comes from the schema itself and not from a user's
// configuration.
Project emptyProject() {
  Project p;
  host::Diagnostics d;
  host::readModel(host::Value::emptyObject(projectType()), p, d);
  return p;
}

}  // namespace korvex
