// Conversions of korvex_project: model to create and update requests, and
// project answer plus environment variables back to a model.
#include <fmt/format.h>

#include "korvex/common.h"
#include "korvex/projects/project.h"

namespace korvex {

namespace {

// Both tables are searched from either side: toAPI looks for `model` and fromAPI for `api`. The
// first match wins, so neither column may repeat a value within one table.
struct Pair {
  const char* model;
  const char* api;
};

// A deployment type that the schema accepts but that has no row here passes through with its text
// unchanged. A new type that the API spells differently therefore needs a row here as well as an
// entry in the oneOf lists of project_schema.cpp.
constexpr Pair kDeploymentTypes[] = {
    {"standard_protection", "prod_deployment_urls_and_all_previews"},
    {"all_deployments", "all"},
    {"only_preview_deployments", "preview"},
    {"only_production_deployments", "production"},
};

constexpr Pair kProtectionModes[] = {
    {"trusted_ip_required", "additional"},
    {"trusted_ip_optional", "exclusive"},
};

struct Skew {
  const char* text;
  int64_t seconds;
};

// The switches an update sets and an answer reports, each always present:
// the model's attribute and the API's member.
struct Switch {
  // Pointers to members let one loop copy a switch between a Project and any type that has
  // client::ProjectSwitches as a base; the update request and the project answer are both used
  // that way.
  host::Bool Project::*model;
  bool client::ProjectSwitches::*api;
};

// A row here covers a switch in both toUpdateProjectRequest and convertResponseToProject.
// RequiresUpdateAfterCreation does not use the table and names each switch itself, so a new row
// needs a condition there too; otherwise a value given at creation may not be sent.
constexpr Switch kSwitches[] = {
    {&Project::AutoAssignCustomDomains, &client::ProjectSwitches::AutoAssignCustomDomains},
    {&Project::GitLFS, &client::ProjectSwitches::GitLFS},
    {&Project::FunctionFailover, &client::ProjectSwitches::ServerlessFunctionZeroConfigFailover},
    {&Project::CustomerSuccessCodeVisibility, &client::ProjectSwitches::CustomerSupportCodeVisibility},
    {&Project::GitForkProtection, &client::ProjectSwitches::GitForkProtection},
    {&Project::PrioritiseProductionBuilds, &client::ProjectSwitches::ProductionDeploymentsFastLane},
    {&Project::DirectoryListing, &client::ProjectSwitches::DirectoryListing},
};

// The texts must match the schema's oneOf list for skew_protection letter by letter, because
// toAPISkewProtection gives 0 for a text it does not find.
constexpr Skew kSkew[] = {{"30 minutes", 1800}, {"12 hours", 43200}, {"1 day", 86400}, {"7 days", 604800}};

// N is deduced from the array, so a table can grow without a change here.
template <size_t N>
std::string toAPI(const Pair (&table)[N], const std::string& v) {
  for (const Pair& p : table)
    if (v == p.model) return p.api;
  return v;
}

template <size_t N>
std::string fromAPI(const Pair (&table)[N], const std::string& v) {
  for (const Pair& p : table)
    if (v == p.api) return p.model;
  // A value the table lacks reaches the model as the API spelled it, so an unexpected answer stays
  // visible as a difference instead of failing the read.
  return v;
}

// The paths used by these four functions must match the attribute names in buildProjectSchema. The
// compiler cannot check them, so a renamed attribute has to be renamed here too.
const host::Attribute& environmentAttr() { return projectAttr({"environment"}); }
const host::Attribute& deployHooksAttr() { return projectAttr({"git_repository", "deploy_hooks"}); }
const host::Attribute& addressesAttr() { return projectAttr({"trusted_ips", "addresses"}); }
const host::Attribute& pathsAttr() { return projectAttr({"options_allowlist", "paths"}); }

// The answer's value, or the previous model's known empty value (an empty
// text, false) when the API reports none (it drops empty commands and false
// settings), or null.
template <class T>
host::Tri<T> keepEmpty(const std::optional<T>& answer, const host::Tri<T>& previous) {
  if (answer) return *answer;
  // With a previous build command of "" and none in the answer, the result is "", not null;
  // Terraform would otherwise see a planned "" come back as null. A previous "npm run build" that
  // is missing from the answer gives null, so its removal shows up as a change.
  if (previous.isKnown() && previous.get() == T{}) return T{};
  return host::Tri<T>();
}

std::optional<client::ResourceConfig> toResourceConfigRequest(const host::Tri<ResourceConfig>& rc) {
  // A null or unknown config is left out of the request as a whole. In a known one each field is
  // decided by itself: a config with only a timeout sends only the timeout.
  if (!rc.isKnown()) return std::nullopt;
  client::ResourceConfig out;
  // The model's CPU type travels in the API member named for the memory type;
  // convertResponseToProject reads it back from the same member.
  if (rc->FunctionDefaultCPUType.isKnown()) out.FunctionDefaultMemoryType = rc->FunctionDefaultCPUType.get();
  if (rc->FunctionDefaultTimeout.isKnown()) out.FunctionDefaultTimeout = rc->FunctionDefaultTimeout.get();
  if (rc->Fluid.isKnown()) out.Fluid = rc->Fluid.get();
  return out;
}

// The build settings the create and the update requests both carry.
template <class Request>
void setBuildSettings(Request& r, const Project& p) {
  // A template works here because both request types use the same member names. A setting added
  // here must exist in both of them.
  r.ResourceConfig = toResourceConfigRequest(p.ResourceConfig);
  r.ServerlessFunctionRegion = p.ServerlessFunctionRegion.get();
  r.BuildCommand = host::presentUnlessNull(p.BuildCommand);
  r.CommandForIgnoringBuildStep = host::presentUnlessNull(p.IgnoreCommand);
  r.DevCommand = host::presentUnlessNull(p.DevCommand);
  r.Framework = host::presentUnlessNull(p.Framework);
  r.InstallCommand = host::presentUnlessNull(p.InstallCommand);
  r.OutputDirectory = host::presentUnlessNull(p.OutputDirectory);
  r.RootDirectory = host::presentUnlessNull(p.RootDirectory);
  r.PublicSource = host::presentUnlessNull(p.PublicSource);
  r.EnableAffectedProjectsDeployments = host::presentUnlessNull(p.EnableAffectedProjectsDeployments);
}

// A known OIDC token config as the API takes it.
client::OIDCTokenConfig oidcOf(const OIDCTokenConfig& c) { return {c.Enabled.get(), c.IssuerMode.get()}; }

// Null does not count as false, so a switch nobody set is not taken for one that was turned off.
bool isFalse(const host::Bool& b) { return !b.isNull() && !b.get(); }

// Text of diagnostics for an error message: "summary: detail" joined by "; ".
std::string diagnosticsText(const host::Diagnostics& d) {
  std::string out;
  for (const host::Diagnostic& x : d.items()) {
    if (!out.empty()) out += "; ";
    out += x.summary + ": " + x.detail;
  }
  return out;
}

}  // namespace

// The first name is looked up in the schema's block and each later one among the nested attributes
// of the one before: {"trusted_ips", "addresses"} gives the set inside `trusted_ips`. The list
// needs at least one name and the whole path must exist, since the result is a reference.
const host::Attribute& projectAttr(std::initializer_list<const char*> names) {
  const host::Attribute* a = nullptr;
  for (const char* n : names) a = a ? a->nestedAttr(n) : projectSchema().block.attribute(n);
  return *a;
}

// ---------------------------------------------------------------- value tables

std::string toAPIDeploymentType(const std::string& v) { return toAPI(kDeploymentTypes, v); }
std::string fromAPIDeploymentType(const std::string& v) { return fromAPI(kDeploymentTypes, v); }
std::string toAPIProtectionMode(const std::string& v) { return toAPI(kProtectionModes, v); }
std::string fromAPIProtectionMode(const std::string& v) { return fromAPI(kProtectionModes, v); }

int64_t toAPISkewProtection(const std::string& v) {
  for (const Skew& s : kSkew)
    if (v == s.text) return s.seconds;
  return 0;
}

// Examples: 0 gives null, 43200 gives "12 hours", and 3600, which has no row, gives "unknown -
// 3600 seconds". The last text is not one the schema accepts, so it can only come from an answer.
host::String fromAPISkewProtection(int64_t seconds) {
  if (seconds == 0) return host::String();
  for (const Skew& s : kSkew)
    if (seconds == s.seconds) return std::string(s.text);
  return fmt::format("unknown - {} seconds", seconds);
}

// ---------------------------------------------------------------- requests

client::Result<std::vector<EnvironmentItem>> environment(const Project& p) {
  std::vector<EnvironmentItem> items;
  host::Diagnostics d;
  // A failure may show in the return value or only in the diagnostics, so both are tested. The
  // diagnostics are folded into one error text because the caller gets a client::Result and no
  // diagnostics list.
  if (!readElements({"environment"}, p.Environment, items, d) || d.hasError())
    return client::Error::make("error reading project environment variables: " + diagnosticsText(d));
  return items;
}

namespace {

// The variable records of a project creation.
bool parseEnvironment(const std::vector<EnvironmentItem>& items, std::vector<client::EnvironmentVariable>& out,
                      host::Diagnostics& diags) {
  out.clear();
  for (const EnvironmentItem& e : items) {
    // Each variable first goes through the request type, so the rules of
    // toEnvironmentVariableRequest also hold for variables sent with a creation. The record is new
    // in each round, which makes moving its fields out harmless.
    client::EnvironmentVariableRequest r;
    // Stops at the first item that fails. `out` then holds the items before it, which
    // toCreateProjectRequest discards together with its local request.
    if (!toEnvironmentVariableRequest(e, r, diags)) return false;
    client::EnvironmentVariable v;
    v.Key = std::move(r.Key);
    v.Value = std::move(r.Value);
    v.Target = std::move(r.Target);
    v.CustomEnvironmentIDs = std::move(r.CustomEnvironmentIDs);
    v.GitBranch = std::move(r.GitBranch);
    v.Type = std::move(r.Type);
    v.Comment = std::move(r.Comment);
    out.push_back(std::move(v));
  }
  return true;
}

}  // namespace

bool toCreateProjectRequest(host::Context&, const Project& p, const std::vector<EnvironmentItem>& env,
                            client::CreateProjectRequest& out, host::Diagnostics& diags) {
  // The request is built in a local and moved to `out` at the end, so a failed conversion leaves
  // `out` as it was and the reason in `diags`.
  client::CreateProjectRequest r;
  if (!parseEnvironment(env, r.EnvironmentVariables, diags)) return false;
  setBuildSettings(r, p);
  if (p.GitRepository.isKnown())
    r.GitRepository = client::GitRepository{p.GitRepository->Type.get(), p.GitRepository->Repo.get()};
  r.Name = p.Name.get();
  if (p.OIDCTokenConfig.isKnown()) r.OIDCTokenConfig = oidcOf(p.OIDCTokenConfig.get());
  out = std::move(r);
  return true;
}

bool toUpdateProjectRequest(host::Context&, const Project& p, const std::string& currentName,
                            client::UpdateProjectRequest& out, host::Diagnostics& diags) {
  client::UpdateProjectRequest r;
  setBuildSettings(r, p);
  // The name goes into the request only when it changes: with currentName "shop", a planned "shop"
  // leaves the member unset and "store" sets it.
  if (p.Name.get() != currentName) r.Name = p.Name.get();
  r.EnablePreviewFeedback = host::presentUnlessNull(p.PreviewComments);
  r.NodeVersion = p.NodeVersion.get();

  // The value tables apply to known values only.
  auto mapped = [](const host::String& s, std::string (*table)(const std::string&)) {
    return s.isKnown() ? table(s.get()) : s.get();
  };
  auto deploymentType = [&](const host::String& s) { return mapped(s, toAPIDeploymentType); };
  if (p.PasswordProtection.isKnown())
    r.PasswordProtection = client::PasswordProtectionWithPassword{deploymentType(p.PasswordProtection->DeploymentType),
                                                                  writeOnlyOr(p.PasswordProtection->PasswordWO,
                                                                              p.PasswordProtection->Password)};
  if (p.KorvexAuthentication.isKnown())
    r.KorvexAuthentication = client::KorvexAuthentication{deploymentType(p.KorvexAuthentication->DeploymentType)};
  if (p.TrustedIps.isKnown()) {
    std::vector<TrustedIpAddress> addresses;
    // Returning here is possible because `out` is not written before the end of the function.
    if (!readElements({"trusted_ips", "addresses"}, p.TrustedIps->Addresses, addresses, diags)) return false;
    client::TrustedIps t;
    t.DeploymentType = deploymentType(p.TrustedIps->DeploymentType);
    for (const TrustedIpAddress& a : addresses)
      t.Addresses.push_back(client::TrustedIpAddress{a.Value.get(), host::presentUnlessNull(a.Note)});
    t.ProtectionMode = mapped(p.TrustedIps->ProtectionMode, toAPIProtectionMode);
    r.TrustedIps = std::move(t);
  }
  // Set on every update, unlike the protections above. Without a known config it turns tokens off
  // with issuer "global", the same pair as the schema's default and the one
  // convertResponseToProject assumes when the answer has no config.
  r.OIDCTokenConfig =
      p.OIDCTokenConfig.isKnown() ? oidcOf(p.OIDCTokenConfig.get()) : client::OIDCTokenConfig{false, "global"};
  if (p.OptionsAllowlist.isKnown()) {
    std::vector<OptionsAllowlistPath> paths;
    if (!readElements({"options_allowlist", "paths"}, p.OptionsAllowlist->Paths, paths, diags)) return false;
    // The emplace makes the allowlist present before the first path is added; the loop needs an
    // existing object to push into.
    r.OptionsAllowlist.emplace();
    for (const OptionsAllowlistPath& x : paths) r.OptionsAllowlist->Paths.push_back({x.Value.get()});
  }
  r.AutoExposeSystemEnvVars = p.AutoExposeSystemEnvVars.get();
  // The parentheses are required: a call binds tighter than `.*`, so without them `get` would be
  // applied to the member pointer.
  for (const Switch& s : kSwitches) r.*s.api = (p.*s.model).get();
  // "12 hours" sends 43200; a null or unknown value sends 0, which fromAPISkewProtection reads
  // back as null.
  r.SkewProtectionMaxAge = p.SkewProtection.isKnown() ? toAPISkewProtection(p.SkewProtection.get()) : 0;
  if (p.GitComments.isKnown())
    r.GitComments = client::GitComments{p.GitComments->OnCommit.get(), p.GitComments->OnPullRequest.get()};
  out = std::move(r);
  return true;
}

// Tells whether a creation must be followed by an update, because toCreateProjectRequest does not
// write most of these settings. The two switches tested with isFalse default to true in the
// schema, so only a false matters for them; for the other settings any value that is not null
// counts, including false.
bool RequiresUpdateAfterCreation(const Project& p) {
  return !p.KorvexAuthentication.isNull() || !p.PasswordProtection.isNull() || !p.TrustedIps.isNull() ||
         !p.OIDCTokenConfig.isNull() || !p.OptionsAllowlist.isNull() || !p.AutoExposeSystemEnvVars.isNull() ||
         !p.GitComments.isNull() || !p.PreviewComments.isNull() || isFalse(p.AutoAssignCustomDomains) ||
         !p.GitLFS.isNull() || !p.FunctionFailover.isNull() || !p.CustomerSuccessCodeVisibility.isNull() ||
         isFalse(p.GitForkProtection) || !p.PrioritiseProductionBuilds.isNull() || !p.DirectoryListing.isNull() ||
         !p.SkewProtection.isNull() || !p.NodeVersion.isNull();
}

// ---------------------------------------------------------------- answer to model

namespace {

// A set of the elements declared by `a`: the model record of each item.
template <class Items, class ToModel>
host::Value setOf(const host::Attribute& a, const Items& items, ToModel&& toModel) {
  // No items give an empty set, not null. A caller that needs null for an absent set must decide
  // that before calling.
  host::ValueList elems;
  for (const auto& x : items) elems.push_back(host::writeNested(a, toModel(x)));
  return host::Value::set(a.valueType()->elem, std::move(elems));
}

GitComments gitCommentsOf(const client::GitComments& c) { return {c.OnPullRequest, c.OnCommit}; }

client::Result<host::Value> environmentValue(const Project& previous,
                                             const std::vector<client::EnvironmentVariable>& envs) {
  // A configuration that does not manage variables here keeps a null set even when the project has
  // some, so variables managed elsewhere do not appear as a difference.
  if (previous.Environment.isNull()) return host::Value::null(environmentAttr().valueType());
  auto prior = environment(previous);
  if (!prior.ok()) return prior.error();
  return setOf(environmentAttr(), envs, [&](const client::EnvironmentVariable& v) {
    EnvironmentItem e;
    e.Key = v.Key;
    e.ID = v.ID;
    e.Comment = v.Comment;
    e.Target = setOrNull(v.Target);
    e.CustomEnvironmentIDs = setOrNull(v.CustomEnvironmentIDs);
    e.GitBranch = host::fromOptional(v.GitBranch);
    e.Sensitive = v.Type == "sensitive";
    if (v.Type != "sensitive") {
      e.Value = v.Value;
      return e;
    }
    // The platform never returns a sensitive value: keep the one planned (or
    // held in state) for the same key and targets.
    for (const EnvironmentItem& p : prior.value()) {
      // The key alone does not identify a variable: the same key may exist once for production and
      // once for preview with different values. The targets and custom environments are therefore
      // compared as well.
      if (p.Key.get() != v.Key) continue;
      std::vector<std::string> targets, customIDs;
      // Problems in reading the earlier sets are not reported; the comparison below works with
      // whatever strings were read.
      host::Diagnostics ignored;
      stringsOf(p.Target, targets, ignored);
      stringsOf(p.CustomEnvironmentIDs, customIDs, ignored);
      if (sameStrings(targets, v.Target) && sameStrings(customIDs, v.CustomEnvironmentIDs)) {
        e.Value = p.Value;
        break;
      }
    }
    // A sensitive variable without a matching earlier item leaves here with a null value.
    return e;
  });
}

}  // namespace

OpWords variablesWords(const std::string& verb, std::string log) {
  return {"Error reading project environment variables", "Could not " + verb + " project", std::move(log),
          host::LogLevel::Info, "Error converting project response to model"};
}

// A success passes through untouched. For the verb "read", a failure becomes "Could not read
// project, unexpected error: " followed by the original text.
client::Result<Project> convertedFor(const std::string& verb, client::Result<Project> converted) {
  if (converted.ok()) return converted;
  return client::Error::make("Could not " + verb + " project, unexpected error: " + converted.error().text());
}

client::Result<Project> convertResponseToProject(host::Context&, const client::ProjectResponse& r,
                                                 const Project& previous,
                                                 const std::vector<client::EnvironmentVariable>& envs) {
  // `previous` is the plan after a write or the state on a read. It supplies what the answer
  // cannot: passwords, sensitive values, and whether an optional part is managed at all.
  Project out;
  out.ID = r.ID;
  out.Name = r.Name;
  out.NodeVersion = r.NodeVersion;
  out.TeamID = teamIDValue(r.TeamID);
  out.BuildCommand = keepEmpty(r.BuildCommand, previous.BuildCommand);
  out.DevCommand = keepEmpty(r.DevCommand, previous.DevCommand);
  out.InstallCommand = keepEmpty(r.InstallCommand, previous.InstallCommand);
  out.OutputDirectory = keepEmpty(r.OutputDirectory, previous.OutputDirectory);
  out.IgnoreCommand = host::fromOptional(r.CommandForIgnoringBuildStep);
  out.Framework = host::fromOptional(r.Framework);
  out.RootDirectory = host::fromOptional(r.RootDirectory);
  out.ServerlessFunctionRegion = host::fromOptional(r.ServerlessFunctionRegion);
  out.PublicSource = keepEmpty(r.PublicSource, previous.PublicSource);
  out.EnableAffectedProjectsDeployments =
      keepEmpty(r.EnableAffectedProjectsDeployments, previous.EnableAffectedProjectsDeployments);
  out.AutoExposeSystemEnvVars = host::fromOptional(r.AutoExposeSystemEnvVars);
  out.PreviewComments = host::fromOptional(r.EnablePreviewFeedback);
  // `r.*s.api` means `r.*(s.api)`, so no parentheses are needed on either side.
  for (const Switch& s : kSwitches) out.*s.model = r.*s.api;
  out.SkewProtection = fromAPISkewProtection(r.SkewProtectionMaxAge);

  if (auto repo = client::repositoryOf(r)) {
    // Deploy hooks are recorded only where the previous model has them.
    host::Value hooks = host::Value::null(deployHooksAttr().valueType());
    if (previous.GitRepository.isKnown() && !previous.GitRepository->DeployHooks.isNull())
      hooks = setOf(deployHooksAttr(), repo->DeployHooks,
                    [](const client::DeployHook& h) { return DeployHook{h.Name, h.Ref, h.URL, h.ID}; });
    out.GitRepository = GitRepository{repo->Type, repo->Repo, host::fromOptional(repo->ProductionBranch), hooks};
  }

  if (r.PasswordProtection) {
    PasswordProtectionWithPassword pp;
    pp.DeploymentType = fromAPIDeploymentType(r.PasswordProtection->DeploymentType);
    // The answer tells that a password exists but the model gets no text from it: the field is
    // empty unless a known previous protection below replaces it.
    pp.Password = std::string();
    if (previous.PasswordProtection.isKnown()) {
      const PasswordProtectionWithPassword& prior = previous.PasswordProtection.get();
      pp.PasswordWOVersion = prior.PasswordWOVersion;
      // Written through password_wo: the state keeps no password.
      pp.Password = prior.PasswordWO.isKnown() ? host::String() : prior.Password;
    }
    out.PasswordProtection = std::move(pp);
  }
  // Never null: an answer without authentication becomes the deployment type "none", which the
  // schema accepts as a configured value.
  out.KorvexAuthentication = KorvexAuthentication{
      r.KorvexAuthentication ? fromAPIDeploymentType(r.KorvexAuthentication->DeploymentType) : std::string("none")};

  if (r.TrustedIps) {
    TrustedIps t;
    t.Addresses = setOf(addressesAttr(), r.TrustedIps->Addresses, [](const client::TrustedIpAddress& a) {
      return TrustedIpAddress{a.Value, host::fromOptional(a.Note)};
    });
    t.DeploymentType = fromAPIDeploymentType(r.TrustedIps->DeploymentType);
    t.ProtectionMode = fromAPIProtectionMode(r.TrustedIps->ProtectionMode);
    out.TrustedIps = std::move(t);
  }

  out.OIDCTokenConfig = r.OIDCTokenConfig
                            ? OIDCTokenConfig{r.OIDCTokenConfig->Enabled, r.OIDCTokenConfig->IssuerMode}
                            : OIDCTokenConfig{false, std::string("global")};

  if (r.OptionsAllowlist) {
    out.OptionsAllowlist = OptionsAllowlist{setOf(pathsAttr(), r.OptionsAllowlist->Paths, [](const auto& x) {
      return OptionsAllowlistPath{x.Value};
    })};
  }

  if (r.ResourceConfig) {
    out.ResourceConfig = ResourceConfig{host::fromOptional(r.ResourceConfig->FunctionDefaultMemoryType),
                                        host::fromOptional(r.ResourceConfig->FunctionDefaultTimeout),
                                        r.ResourceConfig->Fluid};
  }

  // Recorded only if the previous model has them, so comment settings that are not configured
  // cause no difference. withGitCommentsOf exists to pass this test.
  if (r.GitComments && !previous.GitComments.isNull()) out.GitComments = gitCommentsOf(*r.GitComments);

  bool automation = false;
  std::string firstSecret;
  // The map is keyed by secret and may hold bypasses of other scopes; the first automation entry
  // in map order is the one used.
  for (const auto& [secret, bypass] : r.ProtectionBypass) {
    if (bypass.Scope != "automation-bypass") continue;
    automation = true;
    firstSecret = secret;
    break;
  }
  // A previous false stays false even if the answer lists an automation bypass. Otherwise the
  // field is true when one exists and null when none does.
  if (previous.ProtectionBypassForAutomation.isKnown() && !previous.ProtectionBypassForAutomation.get())
    out.ProtectionBypassForAutomation = false;
  else if (automation)
    out.ProtectionBypassForAutomation = true;
  // A secret already known keeps its place, so the model does not switch to another one when the
  // project has several. The answer's secret fills in only when the earlier one is null, unknown
  // or empty.
  if (previous.ProtectionBypassForAutomationSecret.isKnown() && !previous.ProtectionBypassForAutomationSecret.get().empty())
    out.ProtectionBypassForAutomationSecret = previous.ProtectionBypassForAutomationSecret;
  else if (automation)
    out.ProtectionBypassForAutomationSecret = firstSecret;

  auto env = environmentValue(previous, envs);
  if (!env.ok()) return env.error();
  out.Environment = std::move(env.value());
  return out;
}

// ---------------------------------------------------------------- reads from nothing

Project withGitCommentsOf(const client::ProjectResponse& r) {
  // Serves reads that have no earlier model. Copying the answer's git comments into the otherwise
  // empty `previous` makes convertResponseToProject record them instead of dropping them.
  Project previous = emptyProject();
  if (r.GitComments) previous.GitComments = gitCommentsOf(*r.GitComments);
  return previous;
}

host::LogFields projectIDs(const Project& m) { return {{"team_id", m.TeamID.get()}, {"project_id", m.ID.get()}}; }

}  // namespace korvex
