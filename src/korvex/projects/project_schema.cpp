// The korvex_project resource schema, bound to the model records.
#include "korvex/projects/project.h"

#include "korvex/common.h"
#include "korvex/validators.h"

namespace korvex {

namespace {

// The bypass was enabled and stays enabled: the secret the platform generated stays too.
bool bypassStaysOn(const host::PlanModifierRequest& req) {
  // Both values are looked up from the root of the state and of the plan, because the modifier
  // sits on the secret, a different attribute from the one tested.
  const host::Value* prior = req.stateRoot.attr("protection_bypass_for_automation");
  const host::Value* planned = req.planRoot.attr("protection_bypass_for_automation");
  // A missing, null or unknown value counts as not true. The order of the tests matters: asBool is
  // reached only for a known value.
  auto isTrue = [](const host::Value* v) { return v && v->isKnown() && v->asBool(); };
  // Only true before and true now keeps the secret. Going from false or null to true leaves an
  // unconfigured secret unknown in the plan, so that the one in the platform's answer can fill it.
  return isTrue(prior) && isTrue(planned);
}

// Shown when a name fails the pattern. The length validator beside that pattern is the tighter
// one, so an accepted name has 1 to 52 characters.
const char* const kNameMessage =
    "The name of a Project can only contain up to 100 alphanumeric lowercase characters and hyphens";
// Goes with the 32-character pattern on the secret.
const char* const kSecretMessage =
    "Specify `generate` to have the value generated automatically, or specify a 32 character secret.";

// A switch of the platform's: optional, and kept from the prior state while
// not configured.
host::Attribute keptSwitch(const std::string& name, const std::string& description, host::Bool Project::*field) {
  // Without the modifier, a switch missing from the configuration would show as unknown in every
  // plan that changes something else. The two switches with a fixed default,
  // auto_assign_custom_domains and git_fork_protection, are declared directly and do not use this
  // helper: leaving them out of the configuration means true, not the earlier value.
  return attr::boolean(name, Mode::OptionalComputed)
      .describe(description)
      .modify(planmod::useStateForUnknown())
      .bind(field);
}

// Builds the default of a whole nested object. Both callers pass a value for each attribute in
// `nested`, and a nested attribute added later needs its value in the call too.
host::Value objectDefault(const std::vector<host::Attribute>& nested, host::ValueMap values) {
  // The attribute is a throwaway, made only to derive the object type from the nested list, so its
  // name has no meaning. Deriving the type this way keeps the default in step with the attributes
  // it belongs to.
  host::Attribute a = attr::single("x", nested, Mode::Optional);
  return host::Value::object(a.valueType(), std::move(values));
}

// The nested lists come first because the block at the end uses them, and two of them also serve
// to build object defaults. Each bind ties an attribute to the record member that conversions fill
// or read, so the member's type has to suit the attribute. Attribute names are also used as plain
// strings by projectAttr's callers, by bypassStaysOn and by the validators that name other
// attributes; renaming one means changing those as well.
host::Schema buildProjectSchema() {
  // A variable needs `target`, `custom_environment_ids` or both, and a set that is given may not
  // be empty. An unused set is thus null, not empty, which is why the conversion of an answer goes
  // through setOrNull. `value` is marked sensitive for every variable so that it is hidden in
  // output, while the attribute `sensitive` selects the platform's own treatment: for those
  // variables environmentValue takes the value from the earlier item instead of the answer. The
  // names given to atLeastOneOf refer to attributes of the same variable, not of the root.
  const std::vector<host::Attribute> environment = {
      attr::set("target", host::Type::string(), Mode::OptionalComputed)
          .describe("The standard environments the variable applies to: production, preview and development.")
          .validate(validate::eachValue({validate::oneOf({"production", "preview", "development"})}))
          .validate(validate::sizeAtLeast(1))
          .validate(validate::atLeastOneOf({"target", "custom_environment_ids"}))
          .modify(planmod::useNonNullStateForUnknown())
          .bind(&EnvironmentItem::Target),
      attr::set("custom_environment_ids", host::Type::string(), Mode::OptionalComputed)
          .describe("The IDs of the custom environments the variable applies to.")
          .validate(validate::sizeAtLeast(1))
          .validate(validate::atLeastOneOf({"target", "custom_environment_ids"}))
          .modify(planmod::useNonNullStateForUnknown())
          .bind(&EnvironmentItem::CustomEnvironmentIDs),
      attr::string("git_branch", Mode::Optional).describe("The git branch the variable applies to.")
          .bind(&EnvironmentItem::GitBranch),
      attr::string("key", Mode::Required).describe("The name of the variable.").bind(&EnvironmentItem::Key),
      attr::string("value", Mode::Required).describe("The value of the variable.").sensitive()
          .bind(&EnvironmentItem::Value),
      attr::string("id", Mode::Computed).describe("The ID of the variable.").bind(&EnvironmentItem::ID),
      attr::boolean("sensitive", Mode::OptionalComputed)
          .describe("Whether the variable is sensitive: its value can never be read back.")
          .bind(&EnvironmentItem::Sensitive),
      attr::string("comment", Mode::OptionalComputed)
          .describe("A comment on the variable.")
          .validate(validate::lengthBetween(0, 1000))
          .bind(&EnvironmentItem::Comment),
  };
  // `name` and `ref` come from the configuration; `id` and `url` are known only from the answer.
  // The URL is marked sensitive because whoever has it can trigger a deployment.
  // convertResponseToProject builds these records by position, in the order name, ref, URL, ID,
  // which is the order of the DeployHook members and not of this list.
  const std::vector<host::Attribute> deployHooks = {
      attr::string("id", Mode::Computed).describe("The ID of the deploy hook.").bind(&DeployHook::ID),
      attr::string("name", Mode::Required).describe("The name of the deploy hook.").bind(&DeployHook::Name),
      attr::string("ref", Mode::Required).describe("The branch or commit the hook deploys.").bind(&DeployHook::Ref),
      attr::string("url", Mode::Computed).describe("The URL that triggers the hook.").sensitive().bind(&DeployHook::URL),
  };
  // toCreateProjectRequest sends only `type` and `repo`. The production branch is filled from the
  // answer, hence its optional and computed mode. `deploy_hooks` is optional but not computed, so
  // it has to stay null when it is not configured; convertResponseToProject sees to that by
  // looking at the previous model.
  const std::vector<host::Attribute> gitRepository = {
      attr::string("type", Mode::Required)
          .describe("The git provider: github, gitlab or bitbucket.")
          .validate(validate::oneOf({"github", "gitlab", "bitbucket"}))
          .bind(&GitRepository::Type),
      attr::string("repo", Mode::Required).describe("The repository, as owner/name.").bind(&GitRepository::Repo),
      attr::string("production_branch", Mode::OptionalComputed)
          .describe("The branch whose commits deploy to production.")
          .modify(planmod::useNonNullStateForUnknown())
          .bind(&GitRepository::ProductionBranch),
      attr::setNested("deploy_hooks", deployHooks, Mode::Optional)
          .describe("Deploy hooks: URLs that trigger a deployment of a branch or commit.")
          .bind(&GitRepository::DeployHooks),
  };
  // "none" is accepted here but not by the other two protections, which are switched off by
  // leaving out their whole block. This block has a default in its place: leaving it out gives
  // "standard_protection", so a project without a login has to say "none". The same word is what
  // convertResponseToProject reports when the answer has no authentication.
  const std::vector<host::Attribute> korvexAuthentication = {
      attr::string("deployment_type", Mode::Required)
          .describe("Which deployments need a login.")
          .modify(planmod::useStateForUnknown())
          .validate(validate::oneOf({"standard_protection", "all_deployments", "only_preview_deployments", "none"}))
          .bind(&KorvexAuthentication::DeploymentType),
  };
  // The paths in exactlyOneOf start with "/" and so are given from the root of the resource,
  // unlike the sibling names used for the variables. Since `password_wo` is kept in neither plan
  // nor state, its version number is the only trace of a change: going from version 1 to 2
  // produces a difference and with it an update. The answer has no such number, so
  // convertResponseToProject copies it from the previous model. The minimum length of 1 keeps a
  // configured password apart from the empty text used there when no earlier password is known.
  const std::vector<host::Attribute> passwordProtection = {
      attr::string("password", Mode::Optional)
          .describe("The password visitors must give. Exactly one of password and password_wo is set.")
          .sensitive()
          .validate(validate::lengthBetween(1, 72))
          .validate(validate::exactlyOneOf({"/password_protection.password", "/password_protection.password_wo"}))
          .bind(&PasswordProtectionWithPassword::Password),
      attrs::writeOnly("password_wo",
                       "The password visitors must give, write-only: sent to the platform but never stored in the "
                       "plan or the state (Terraform 1.11 or later). Exactly one of password and password_wo is "
                       "set. A changed password_wo alone is not seen by a plan: change password_wo_version to send "
                       "it.")
          .validate(validate::lengthBetween(1, 72))
          .bind(&PasswordProtectionWithPassword::PasswordWO),
      attrs::writeOnlyVersion("password_wo_version",
                              "Any number; a new number sends the current password_wo to the platform (the project "
                              "is updated in place).")
          .bind(&PasswordProtectionWithPassword::PasswordWOVersion),
      attr::string("deployment_type", Mode::Required)
          .describe("Which deployments need the password.")
          .modify(planmod::useStateForUnknown())
          .validate(validate::oneOf({"standard_protection", "all_deployments", "only_preview_deployments"}))
          .bind(&PasswordProtectionWithPassword::DeploymentType),
  };
  // An omitted note stays null in both directions and is not turned into an empty text, which
  // would show as a difference. The address itself is hidden in output.
  const std::vector<host::Attribute> trustedIpAddress = {
      attr::string("value", Mode::Required).describe("An address or CIDR range.").sensitive()
          .bind(&TrustedIpAddress::Value),
      attr::string("note", Mode::Optional).describe("A note on the address.").bind(&TrustedIpAddress::Note),
  };
  // This is the only protection that accepts "only_production_deployments"; the other two lists
  // leave it out. An omitted `protection_mode` becomes "trusted_ip_required", which
  // kProtectionModes sends as "additional". At least one address is demanded, so removing the
  // protection means removing the block, not emptying the set. toUpdateProjectRequest and
  // addressesAttr find the set by the path "trusted_ips", "addresses".
  const std::vector<host::Attribute> trustedIps = {
      attr::setNested("addresses", trustedIpAddress, Mode::Required)
          .describe("The trusted addresses.")
          .validate(validate::sizeAtLeast(1))
          .modify(planmod::useStateForUnknown())
          .bind(&TrustedIps::Addresses),
      attr::string("deployment_type", Mode::Required)
          .describe("Which deployments are limited to trusted addresses.")
          .modify(planmod::useStateForUnknown())
          .validate(validate::oneOf({"standard_protection", "all_deployments", "only_production_deployments",
                                     "only_preview_deployments"}))
          .bind(&TrustedIps::DeploymentType),
      attr::string("protection_mode", Mode::OptionalComputed)
          .describe("Whether a trusted address is required, or is an alternative to the other protections.")
          .byDefault(host::Value::string("trusted_ip_required"))
          .modify(planmod::useStateForUnknown())
          .validate(validate::oneOf({"trusted_ip_required", "trusted_ip_optional"}))
          .bind(&TrustedIps::ProtectionMode),
  };
  // Two defaults for the issuer work at different levels. A block with only `enabled = true` gets
  // "team" from the attribute below. A missing block gets the object default in the list of
  // project attributes, which is disabled with "global". The second pair must stay equal to the
  // ones written out in toUpdateProjectRequest and convertResponseToProject, or a project without
  // this block would show a difference after each read.
  const std::vector<host::Attribute> oidcTokenConfig = {
      attr::boolean("enabled", Mode::Required).describe("Whether deployments get OIDC tokens.")
          .bind(&OIDCTokenConfig::Enabled),
      attr::string("issuer_mode", Mode::OptionalComputed)
          .describe("The issuer of the tokens: team or global. Defaults to \"team\" in a configured "
                    "`oidc_token_config`; without `oidc_token_config` the platform's default, \"global\", applies.")
          .byDefault(host::Value::string("team"))
          .modify(planmod::useStateForUnknown())
          .validate(validate::oneOf({"team", "global"}))
          .bind(&OIDCTokenConfig::IssuerMode),
  };
  // Each path is an object with a single `value`, the same shape the API uses, so the conversions
  // copy it one to one.
  const std::vector<host::Attribute> optionsAllowlistPath = {
      attr::string("value", Mode::Required).describe("A path prefix.").bind(&OptionsAllowlistPath::Value),
  };
  // An empty set of paths is rejected; having no allowlist is expressed by leaving out the block,
  // which leaves the member out of the update request.
  const std::vector<host::Attribute> optionsAllowlist = {
      attr::setNested("paths", optionsAllowlistPath, Mode::Required)
          .describe("Paths whose preflight requests skip deployment protection.")
          .validate(validate::sizeAtLeast(1))
          .modify(planmod::useStateForUnknown())
          .bind(&OptionsAllowlist::Paths),
  };
  // Both switches are required, so a configured block has no half-set state. The block itself has
  // neither a default nor a computed mode: when it is missing, the update sends no comment
  // settings and the answer's settings are left out of the model.
  const std::vector<host::Attribute> gitComments = {
      attr::boolean("on_pull_request", Mode::Required).describe("Comment on pull requests.")
          .bind(&GitComments::OnPullRequest),
      attr::boolean("on_commit", Mode::Required).describe("Comment on commits.").bind(&GitComments::OnCommit),
  };
  // Each field may be left out by itself. toResourceConfigRequest then omits it from the request,
  // and the value the platform reports fills it in. The timeout accepts 1 to 900 seconds, both
  // included. The CPU type texts go to the API as they are, without a value table.
  const std::vector<host::Attribute> resourceConfig = {
      attr::string("function_default_cpu_type", Mode::OptionalComputed)
          .describe("The default CPU type of functions.")
          .validate(validate::oneOf({"standard_legacy", "standard", "performance"}))
          .modify(planmod::useNonNullStateForUnknown())
          .bind(&ResourceConfig::FunctionDefaultCPUType),
      attr::int64("function_default_timeout", Mode::OptionalComputed)
          .describe("The default time limit of functions, in seconds.")
          .validate(validate::int64Between(1, 900))
          .modify(planmod::useNonNullStateForUnknown())
          .bind(&ResourceConfig::FunctionDefaultTimeout),
      attr::boolean("fluid", Mode::OptionalComputed)
          .describe("Whether functions run on fluid compute.")
          .modify(planmod::useNonNullStateForUnknown())
          .bind(&ResourceConfig::Fluid),
  };

  host::Schema s;
  s.block.description =
      "Provides a Project resource: a korvex project with its build settings, git connection, deployment "
      "protection, environment variables and function settings.";
  // The mode decides what an answer may do to a field. An attribute that is only optional, such as
  // `build_command`, must come back as it was planned, since Terraform rejects a provider result
  // that differs from the plan; this is what keepEmpty protects for an empty text or false. An
  // optional and computed one may be filled by the platform when it is not configured, and its
  // modifier then holds the earlier value in later plans. One with a default is already known in
  // the plan.
  s.block.attributes = {
      attrs::id("The ID of the project.").bind(&Project::ID),
      attrs::teamID("The team that owns the project. Defaults to the provider's team.").bind(&Project::TeamID),
      attr::string("name", Mode::Required)
          .describe("The name of the project.")
          .validate(validate::lengthBetween(1, 52))
          .validate(validate::regexMatches("^[a-z0-9\\-]{0,100}$", kNameMessage))
          .bind(&Project::Name),
      attr::string("build_command", Mode::Optional).describe("The build command.").bind(&Project::BuildCommand),
      attr::string("dev_command", Mode::Optional).describe("The development command.").bind(&Project::DevCommand),
      attr::string("ignore_command", Mode::Optional).describe("The command that decides whether a commit is built.")
          .bind(&Project::IgnoreCommand),
      attr::string("install_command", Mode::Optional).describe("The install command.").bind(&Project::InstallCommand),
      attr::string("output_directory", Mode::Optional).describe("The build output directory.")
          .bind(&Project::OutputDirectory),
      attr::string("root_directory", Mode::Optional).describe("The directory of the sources inside the repository.")
          .bind(&Project::RootDirectory),
      attr::string("framework", Mode::Optional).describe("The framework preset.").validate(validatorFramework())
          .bind(&Project::Framework),
      attr::string("serverless_function_region", Mode::OptionalComputed)
          .describe("The region functions run in.")
          .modify(planmod::useNonNullStateForUnknown())
          .validate(validatorServerlessFunctionRegion())
          .bind(&Project::ServerlessFunctionRegion),
      attr::string("node_version", Mode::OptionalComputed)
          .describe("The runtime version: 18.x, 20.x or 22.x.")
          .modify(planmod::useStateForUnknown())
          .validate(validate::oneOf({"18.x", "20.x", "22.x"}))
          .bind(&Project::NodeVersion),
      attr::boolean("public_source", Mode::Optional).describe("Whether logs and sources are publicly viewable.")
          .bind(&Project::PublicSource),
      attr::setNested("environment", environment, Mode::Optional)
          .describe("Environment variables managed with the project.")
          .bind(&Project::Environment),
      attr::single("git_repository", gitRepository, Mode::Optional)
          .describe("The connected git repository.")
          .modify(planmod::useStateForUnknown())
          .bind(&Project::GitRepository),
      attr::single("korvex_authentication", korvexAuthentication, Mode::OptionalComputed)
          .describe("Login-based deployment protection.")
          .modify(planmod::useStateForUnknown())
          .byDefault(objectDefault(korvexAuthentication,
                                   {{"deployment_type", host::Value::string("standard_protection")}}))
          .bind(&Project::KorvexAuthentication),
      attr::single("password_protection", passwordProtection, Mode::Optional)
          .describe("Password-based deployment protection.")
          .bind(&Project::PasswordProtection),
      attr::single("trusted_ips", trustedIps, Mode::Optional).describe("IP-based deployment protection.")
          .bind(&Project::TrustedIps),
      attr::single("oidc_token_config", oidcTokenConfig, Mode::OptionalComputed)
          .describe("OIDC tokens for deployments.")
          .byDefault(objectDefault(oidcTokenConfig, {{"enabled", host::Value::boolean(false)},
                                                     {"issuer_mode", host::Value::string("global")}}))
          .bind(&Project::OIDCTokenConfig),
      attr::single("options_allowlist", optionsAllowlist, Mode::Optional)
          .describe("Paths whose preflight requests skip deployment protection.")
          .bind(&Project::OptionsAllowlist),
      attr::boolean("protection_bypass_for_automation", Mode::Optional)
          .describe("Whether the automation bypass secret is enabled.")
          .bind(&Project::ProtectionBypassForAutomation),
      attr::string("protection_bypass_for_automation_secret", Mode::OptionalComputed)
          .describe("The automation bypass secret; generated when not given.")
          .sensitive()
          .modify(planmod::useStateForUnknownIf(bypassStaysOn, "The secret stays while the bypass stays enabled."))
          .validate(validate::regexMatches("^[a-zA-Z0-9]{32}$", kSecretMessage))
          .validate(validateAutomationBypassSecretConditional())
          .bind(&Project::ProtectionBypassForAutomationSecret),
      attr::boolean("automatically_expose_system_environment_variables", Mode::OptionalComputed)
          .describe("Whether system environment variables are exposed to deployments.")
          .modify(planmod::useNonNullStateForUnknown())
          .bind(&Project::AutoExposeSystemEnvVars),
      attr::boolean("enable_affected_projects_deployments", Mode::Optional)
          .describe("Whether only projects affected by a change are deployed.")
          .bind(&Project::EnableAffectedProjectsDeployments),
      attr::single("git_comments", gitComments, Mode::Optional).describe("Git comment settings.")
          .bind(&Project::GitComments),
      attr::boolean("preview_comments", Mode::Optional)
          .describe("Whether comments on preview deployments are enabled.")
          .modify(planmod::useStateForUnknown())
          .bind(&Project::PreviewComments),
      attr::boolean("auto_assign_custom_domains", Mode::OptionalComputed)
          .describe("Whether production domains are assigned on each production deployment.")
          .byDefault(host::Value::boolean(true))
          .bind(&Project::AutoAssignCustomDomains),
      keptSwitch("git_lfs", "Whether git LFS is supported.", &Project::GitLFS),
      keptSwitch("function_failover", "Whether functions fail over to another region automatically.",
                 &Project::FunctionFailover),
      keptSwitch("customer_success_code_visibility", "Whether support may inspect the sources.",
                 &Project::CustomerSuccessCodeVisibility),
      attr::boolean("git_fork_protection", Mode::OptionalComputed)
          .describe("Whether pull requests from forks need authorisation to deploy.")
          .byDefault(host::Value::boolean(true))
          .bind(&Project::GitForkProtection),
      keptSwitch("prioritise_production_builds", "Whether production builds go before preview builds.",
                 &Project::PrioritiseProductionBuilds),
      keptSwitch("directory_listing", "Whether directories without an index are listed.", &Project::DirectoryListing),
      attr::string("skew_protection", Mode::Optional)
          .describe("How long skew protection lasts: 30 minutes, 12 hours, 1 day or 7 days.")
          .validate(validate::oneOf({"30 minutes", "12 hours", "1 day", "7 days"}))
          .bind(&Project::SkewProtection),
      attr::single("resource_config", resourceConfig, Mode::OptionalComputed)
          .describe("Resources of the project's functions.")
          .modify(planmod::useNonNullStateForUnknown())
          .bind(&Project::ResourceConfig),
  };
  return s;
}

}  // namespace

// Turns a resource attribute, with everything nested in it, into one that is only reported. It
// works on a copy, so the resource schema does not change. Name, type, description, sensitivity
// and the bound member are left alone, which lets the same records be filled through the result.
host::Attribute readOnly(host::Attribute a) {
  a.mode = Mode::Computed;
  // A default, a plan modifier or a validator makes sense only for configured or planned values.
  // For `protection_mode`, for instance, the default "trusted_ip_required" and the list of
  // accepted texts both go.
  a.defaultValue.reset();
  a.planModifiers.clear();
  a.validators.clear();
  // The nested attributes need the same treatment, since a required `value` inside a computed set
  // would still ask for configuration. The recursion reaches every depth, for example
  // git_repository, deploy_hooks, name.
  for (host::Attribute& n : a.nested) n = readOnly(std::move(n));
  return a;
}

// Built on first use and then kept until the program ends, so references into it, such as those
// projectAttr returns, stay valid. Initialisation of a local static is thread-safe.
// buildProjectSchema must not call this function, directly or through projectAttr, because
// entering the initialisation again from within itself is undefined.
const host::Schema& projectSchema() {
  static const host::Schema s = buildProjectSchema();
  return s;
}

const host::TypeRef& projectType() {
  // Calls projectSchema, so the schema is built first whichever of the two functions is used
  // first. A global variable would give no such order across source files.
  static const host::TypeRef t = projectSchema().valueType();
  return t;
}

// Reads an object without attribute values through the schema, so the members are filled by the
// same path as those of a real model. withGitCommentsOf uses the result as a previous model that
// manages nothing.
Project emptyProject() {
  Project p;
  // Only satisfies the signature of readObject: there is no user input here whose problems could
  // be reported, so the content is dropped.
  host::Diagnostics d;
  host::readObject(projectSchema().block, host::Value::emptyObject(projectType()), p, d);
  return p;
}

}  // namespace korvex
