#include "client/projects/project.h"

namespace client {

namespace {

// {"protectionBypass": {secret: {scope}}}
struct ProtectionBypassAnswer {
  std::map<std::string, client::ProtectionBypass> ProtectionBypass;
};

}  // namespace

template <>
struct RecordOf<ProtectionBypassAnswer> {
  static const Record<ProtectionBypassAnswer>& get() {
    static const auto r =
        Record<ProtectionBypassAnswer>().field("protectionBypass", &ProtectionBypassAnswer::ProtectionBypass);
    return r;
  }
};

// ---------------------------------------------------------------- bindings

namespace {

// A member of the switches as a member of the record R that holds them.
template <class R, class M>
M R::*of(M ProjectSwitches::*m) {
  return m;
}

// The build commands and framework, first in an answer and in an update
// request (a null in an update clears them).
template <class R>
Record<R>&& withCommands(Record<R>&& r) {
  return std::move(r)
      .field("buildCommand", &R::BuildCommand)
      .field("commandForIgnoringBuildStep", &R::CommandForIgnoringBuildStep)
      .field("devCommand", &R::DevCommand)
      .field("framework", &R::Framework);
}

// The switches' fields, where an answer and an update request list them.
template <class R>
Record<R>&& withSwitches(Record<R>&& r) {
  using S = ProjectSwitches;
  return std::move(r)
      .field("autoAssignCustomDomains", of<R>(&S::AutoAssignCustomDomains))
      .field("gitLFS", of<R>(&S::GitLFS))
      .field("serverlessFunctionZeroConfigFailover", of<R>(&S::ServerlessFunctionZeroConfigFailover))
      .field("customerSupportCodeVisibility", of<R>(&S::CustomerSupportCodeVisibility))
      .field("gitForkProtection", of<R>(&S::GitForkProtection))
      .field("productionDeploymentsFastLane", of<R>(&S::ProductionDeploymentsFastLane))
      .field("directoryListing", of<R>(&S::DirectoryListing))
      .field("skewProtectionMaxAge", of<R>(&S::SkewProtectionMaxAge))
      .field("gitComments", of<R>(&S::GitComments));
}

}  // namespace

ojson JsonCodec<KorvexAuthentication, void>::encode(const KorvexAuthentication& v, const EncodeOptions&) {
  if (v.DeploymentType == "none") return nullptr;
  ojson o = ojson::object();
  o["deploymentType"] = v.DeploymentType;
  return o;
}

bool JsonCodec<KorvexAuthentication, void>::decode(const json& j, KorvexAuthentication& out, std::string& err,
                                                   bool) {
  if (j.is_null()) return true;
  if (!j.is_object()) {
    err = "cannot unmarshal " + jsonTypeName(j) + " into an object";
    return false;
  }
  if (const json* t = findKey(j, "deploymentType"))
    return JsonCodec<std::string>::decode(*t, out.DeploymentType, err, false);
  return true;
}

const Record<DeployHook>& RecordOf<DeployHook>::get() {
  static const auto r = Record<DeployHook>()
                            .field("name", &DeployHook::Name)
                            .field("ref", &DeployHook::Ref)
                            .field("url", &DeployHook::URL)
                            .field("id", &DeployHook::ID);
  return r;
}

const Record<ProjectLink>& RecordOf<ProjectLink>::get() {
  using R = ProjectLink;
  static const auto r = Record<R>()
                            .field("type", &R::Type)
                            .field("org", &R::Org)
                            .field("repo", &R::Repo)
                            .field("owner", &R::Owner)
                            .field("slug", &R::Slug)
                            .field("projectNamespace", &R::ProjectNamespace)
                            .field("projectUrl", &R::ProjectURL)
                            .field("projectId", &R::ProjectID, kString)
                            .field("productionBranch", &R::ProductionBranch)
                            .field("deployHooks", &R::DeployHooks);
  return r;
}

const Record<PasswordProtection>& RecordOf<PasswordProtection>::get() {
  static const auto r = Record<PasswordProtection>().field("deploymentType", &PasswordProtection::DeploymentType);
  return r;
}

const Record<PasswordProtectionWithPassword>& RecordOf<PasswordProtectionWithPassword>::get() {
  using R = PasswordProtectionWithPassword;
  static const auto r =
      Record<R>().field("deploymentType", &R::DeploymentType).field("password", &R::Password, kSecret);
  return r;
}

const Record<TrustedIpAddress>& RecordOf<TrustedIpAddress>::get() {
  static const auto r = Record<TrustedIpAddress>()
                            .field("value", &TrustedIpAddress::Value, kSecret)  // sensitive: not logged
                            .field("note", &TrustedIpAddress::Note, kOmitEmpty);
  return r;
}

const Record<TrustedIps>& RecordOf<TrustedIps>::get() {
  static const auto r = Record<TrustedIps>()
                            .field("deploymentType", &TrustedIps::DeploymentType)
                            .field("addresses", &TrustedIps::Addresses)
                            .field("protectionMode", &TrustedIps::ProtectionMode);
  return r;
}

const Record<OIDCTokenConfig>& RecordOf<OIDCTokenConfig>::get() {
  static const auto r = Record<OIDCTokenConfig>()
                            .field("enabled", &OIDCTokenConfig::Enabled)
                            .field("issuerMode", &OIDCTokenConfig::IssuerMode, kOmitEmpty);
  return r;
}

const Record<OptionsAllowlistPath>& RecordOf<OptionsAllowlistPath>::get() {
  static const auto r = Record<OptionsAllowlistPath>().field("value", &OptionsAllowlistPath::Value);
  return r;
}

const Record<OptionsAllowlist>& RecordOf<OptionsAllowlist>::get() {
  static const auto r = Record<OptionsAllowlist>().field("paths", &OptionsAllowlist::Paths);
  return r;
}

const Record<ProtectionBypass>& RecordOf<ProtectionBypass>::get() {
  static const auto r = Record<ProtectionBypass>().field("scope", &ProtectionBypass::Scope);
  return r;
}

const Record<GitComments>& RecordOf<GitComments>::get() {
  static const auto r = Record<GitComments>()
                            .field("onCommit", &GitComments::OnCommit)
                            .field("onPullRequest", &GitComments::OnPullRequest);
  return r;
}

const Record<Security>& RecordOf<Security>::get() {
  static const auto r = Record<Security>().field("attackModeEnabled", &Security::AttackModeEnabled);
  return r;
}

const Record<DeploymentExpiration>& RecordOf<DeploymentExpiration>::get() {
  using R = DeploymentExpiration;
  static const auto r = Record<R>()
                            .field("expirationDays", &R::ExpirationPreview)
                            .field("expirationDaysProduction", &R::ExpirationProduction)
                            .field("expirationDaysCanceled", &R::ExpirationCanceled)
                            .field("expirationDaysErrored", &R::ExpirationErrored);
  return r;
}

const Record<ResourceConfigResponse>& RecordOf<ResourceConfigResponse>::get() {
  using R = ResourceConfigResponse;
  static const auto r = Record<R>()
                            .field("functionDefaultMemoryType", &R::FunctionDefaultMemoryType)
                            .field("functionDefaultTimeout", &R::FunctionDefaultTimeout)
                            .field("fluid", &R::Fluid);
  return r;
}

const Record<ResourceConfig>& RecordOf<ResourceConfig>::get() {
  using R = ResourceConfig;
  static const auto r = Record<R>()
                            .field("functionDefaultMemoryType", &R::FunctionDefaultMemoryType, kOmitEmpty)
                            .field("functionDefaultTimeout", &R::FunctionDefaultTimeout, kOmitEmpty)
                            .field("fluid", &R::Fluid, kOmitEmpty);
  return r;
}

const Record<GitRepository>& RecordOf<GitRepository>::get() {
  static const auto r =
      Record<GitRepository>().field("type", &GitRepository::Type).field("repo", &GitRepository::Repo);
  return r;
}

const Record<ProjectResponse>& RecordOf<ProjectResponse>::get() {
  using R = ProjectResponse;
  static const auto r =
      withSwitches(withCommands(Record<R>())
                       .field("id", &R::ID)
                       .field("teamId", &R::TeamID, kNotSent)
                       .field("installCommand", &R::InstallCommand)
                       .field("link", &R::Link)
                       .field("name", &R::Name)
                       .field("outputDirectory", &R::OutputDirectory)
                       .field("publicSource", &R::PublicSource)
                       .field("rootDirectory", &R::RootDirectory)
                       .field("serverlessFunctionRegion", &R::ServerlessFunctionRegion)
                       .field("ssoProtection", &R::KorvexAuthentication)
                       .field("passwordProtection", &R::PasswordProtection)
                       .field("trustedIps", &R::TrustedIps)
                       .field("oidcTokenConfig", &R::OIDCTokenConfig)
                       .field("optionsAllowlist", &R::OptionsAllowlist)
                       .field("protectionBypass", &R::ProtectionBypass)
                       .field("autoExposeSystemEnvs", &R::AutoExposeSystemEnvVars)
                       .field("enablePreviewFeedback", &R::EnablePreviewFeedback)
                       .field("enableAffectedProjectsDeployments", &R::EnableAffectedProjectsDeployments))
          .field("security", &R::Security)
          .field("deploymentExpiration", &R::DeploymentExpiration)
          .field("resourceConfig", &R::ResourceConfig)
          .field("createdAt", &R::CreatedAt, kOmitEmpty)
          .field("nodeVersion", &R::NodeVersion);
  return r;
}

const Record<CreateProjectRequest>& RecordOf<CreateProjectRequest>::get() {
  using R = CreateProjectRequest;
  static const auto r =
      Record<R>()
          .field("buildCommand", &R::BuildCommand)
          .field("commandForIgnoringBuildStep", &R::CommandForIgnoringBuildStep, kOmitEmpty)
          .field("devCommand", &R::DevCommand)
          .field("enableAffectedProjectsDeployments", &R::EnableAffectedProjectsDeployments, kOmitEmpty)
          .field("environmentVariables", &R::EnvironmentVariables, kOmitEmpty)
          .field("framework", &R::Framework)
          .field("gitRepository", &R::GitRepository, kOmitEmpty)
          .field("installCommand", &R::InstallCommand)
          .field("name", &R::Name)
          .field("oidcTokenConfig", &R::OIDCTokenConfig, kOmitEmpty)
          .field("outputDirectory", &R::OutputDirectory)
          .field("publicSource", &R::PublicSource)
          .field("rootDirectory", &R::RootDirectory)
          .field("serverlessFunctionRegion", &R::ServerlessFunctionRegion, kOmitEmpty)
          .field("resourceConfig", &R::ResourceConfig, kOmitEmpty);
  return r;
}

const Record<UpdateProjectRequest>& RecordOf<UpdateProjectRequest>::get() {
  using R = UpdateProjectRequest;
  static const auto r =
      withSwitches(withCommands(Record<R>())
                       .field("installCommand", &R::InstallCommand)
                       .field("name", &R::Name, kOmitEmpty)
                       .field("outputDirectory", &R::OutputDirectory)
                       .field("publicSource", &R::PublicSource)
                       .field("rootDirectory", &R::RootDirectory)
                       .field("serverlessFunctionRegion", &R::ServerlessFunctionRegion, kOmitEmpty)
                       .field("ssoProtection", &R::KorvexAuthentication)
                       .field("passwordProtection", &R::PasswordProtection)
                       .field("trustedIps", &R::TrustedIps)
                       .field("oidcTokenConfig", &R::OIDCTokenConfig)
                       .field("optionsAllowlist", &R::OptionsAllowlist)
                       .field("autoExposeSystemEnvs", &R::AutoExposeSystemEnvVars)
                       .field("enablePreviewFeedback", &R::EnablePreviewFeedback)
                       .field("enableAffectedProjectsDeployments", &R::EnableAffectedProjectsDeployments, kOmitEmpty))
          .field("resourceConfig", &R::ResourceConfig, kOmitEmpty)
          .field("nodeVersion", &R::NodeVersion, kOmitEmpty);
  return r;
}

const Record<UpdateProductionBranchRequest>& RecordOf<UpdateProductionBranchRequest>::get() {
  using R = UpdateProductionBranchRequest;
  static const auto r = Record<R>()
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("projectId", &R::ProjectID, kNotSent)
                            .field("branch", &R::Branch);
  return r;
}

const Record<LinkGitRepoToProjectRequest>& RecordOf<LinkGitRepoToProjectRequest>::get() {
  using R = LinkGitRepoToProjectRequest;
  static const auto r = Record<R>()
                            .field("projectId", &R::ProjectID, kNotSent)
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("type", &R::Type)
                            .field("repo", &R::Repo);
  return r;
}

const Record<CreateDeployHookRequest>& RecordOf<CreateDeployHookRequest>::get() {
  using R = CreateDeployHookRequest;
  static const auto r = Record<R>()
                            .field("projectId", &R::ProjectID, kNotSent)
                            .field("teamId", &R::TeamID, kNotSent)
                            .field("name", &R::Name)
                            .field("ref", &R::Ref);
  return r;
}

// ---------------------------------------------------------------- repository

std::string getRepoNameFromURL(const std::string& url) {
  std::string s = url;
  if (s.size() > 3 && s.compare(s.size() - 4, 4, ".git") == 0) s.resize(s.size() - 4);
  const size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::optional<Repository> repositoryOf(const ProjectResponse& p) {
  if (!p.Link) return std::nullopt;
  const ProjectLink& l = *p.Link;
  Repository r;
  r.Type = l.Type;
  if (l.Type == "github")
    r.Repo = l.Org + "/" + l.Repo;
  else if (l.Type == "gitlab")
    r.Repo = l.ProjectNamespace + "/" + getRepoNameFromURL(l.ProjectURL);
  else if (l.Type == "bitbucket")
    r.Repo = l.Owner + "/" + l.Slug;
  else
    return std::nullopt;
  r.ProductionBranch = l.ProductionBranch;
  r.DeployHooks = l.DeployHooks;
  return r;
}

// ---------------------------------------------------------------- endpoints

namespace {

Result<ProjectResponse> send(Client& c, runtime::Context& ctx, const char* method, const std::string& url,
                             const std::string& body, const std::string& teamID) {
  ProjectResponse out;
  Error err = c.doRequest(clientRequest{&ctx, method, url, body}, &out);
  if (err) return err;
  out.TeamID = c.teamID(teamID);
  return out;
}

}  // namespace

Result<ProjectResponse> CreateProject(Client& c, runtime::Context& ctx, const std::string& teamID,
                                      const CreateProjectRequest& req) {
  const std::string url = c.url("/v8/projects", {}, teamID);
  ctx.log().info("creating project", {{"url", url}, {"payload", toLogJSON(req)}});
  return send(c, ctx, "POST", url, toJSON(req), teamID);
}

Result<ProjectResponse> GetProject(Client& c, runtime::Context& ctx, const std::string& projectID,
                                   const std::string& teamID) {
  const std::string url = c.url("/v10/projects/{}", {projectID}, teamID);
  ctx.log().info("getting project", {{"url", url}});
  auto r = send(c, ctx, "GET", url, "", teamID);
  if (!r.ok()) return Error::wrap("unable to get project: ", r.error());
  return r;
}

Result<ProjectResponse> UpdateProject(Client& c, runtime::Context& ctx, const std::string& projectID,
                                      const std::string& teamID, const UpdateProjectRequest& req) {
  const std::string url = c.url("/v9/projects/{}", {projectID}, teamID);
  ctx.log().info("updating project", {{"url", url}, {"payload", toLogJSON(req)}});
  return send(c, ctx, "PATCH", url, toJSON(req), teamID);
}

Error DeleteProject(Client& c, runtime::Context& ctx, const std::string& projectID, const std::string& teamID) {
  const std::string url = c.url("/v8/projects/{}", {projectID}, teamID);
  ctx.log().info("deleting project", {{"url", url}});
  return c.doRequest(clientRequest{&ctx, "DELETE", url, ""});
}

Result<ProjectResponse> UpdateProductionBranch(Client& c, runtime::Context& ctx,
                                               const UpdateProductionBranchRequest& req) {
  const std::string url = c.url("/v9/projects/{}/branch", {req.ProjectID}, req.TeamID);
  const std::string body = toJSON(req);
  ctx.log().info("updating project production branch", {{"url", url}, {"payload", body}});
  return send(c, ctx, "PATCH", url, body, req.TeamID);
}

Result<ProjectResponse> LinkGitRepoToProject(Client& c, runtime::Context& ctx, const LinkGitRepoToProjectRequest& req) {
  const std::string url = c.url("/v9/projects/{}/link", {req.ProjectID}, req.TeamID);
  ctx.log().info("linking project git repo", {{"url", url}});
  auto r = send(c, ctx, "POST", url, toJSON(req), req.TeamID);
  if (!r.ok()) return Error::wrap("error linking git repo: ", r.error());
  return r;
}

Result<ProjectResponse> UnlinkGitRepoFromProject(Client& c, runtime::Context& ctx, const std::string& projectID,
                                                 const std::string& teamID) {
  const std::string url = c.url("/v9/projects/{}/link", {projectID}, teamID);
  ctx.log().info("unlinking project git repo", {{"url", url}});
  auto r = send(c, ctx, "DELETE", url, "", teamID);
  if (!r.ok()) return Error::wrap("error unlinking git repo: ", r.error());
  return r;
}

std::string protectionBypassBody(bool newValue, const std::string& secret) {
  if (newValue && secret.empty()) return "{}";
  ojson body = ojson::object();
  if (newValue) {
    body["generate"] = ojson{{"secret", secret}};
  } else {
    ojson revoke = ojson::object();
    revoke["regenerate"] = false;
    revoke["secret"] = secret;
    body["revoke"] = std::move(revoke);
  }
  return body.dump();
}

Result<std::string> UpdateProtectionBypassForAutomation(Client& c, runtime::Context& ctx, const std::string& teamID,
                                                        const std::string& projectID, bool newValue,
                                                        const std::string& secret) {
  const std::string url = c.url("/v10/projects/{}/protection-bypass", {projectID}, teamID);
  // The body carries the secret: only the URL and the new value are logged.
  ctx.log().info("updating protection bypass", {{"url", url}, {"newValue", newValue}});
  ProtectionBypassAnswer answer;
  Error err = c.doRequest(clientRequest{&ctx, "PATCH", url, protectionBypassBody(newValue, secret)}, &answer);
  if (err) return Error::wrap("unable to update protection bypass for automation: ", err);
  if (!newValue) return std::string();
  if (answer.ProtectionBypass.size() != 1)
    return Error::make(
        "error adding protection bypass for automation: the response contained an unexpected number of items (" +
        std::to_string(answer.ProtectionBypass.size()) + ")");
  return answer.ProtectionBypass.begin()->first;
}

Result<DeployHook> CreateDeployHook(Client& c, runtime::Context& ctx, const CreateDeployHookRequest& req) {
  const std::string url = c.url("/v2/projects/{}/deploy-hooks", {req.ProjectID}, req.TeamID);
  const std::string body = toJSON(req);
  ctx.log().info("creating deploy hook", {{"url", url}, {"payload", body}});
  ProjectResponse answer;
  Error err = c.doRequest(clientRequest{&ctx, "POST", url, body}, &answer);
  if (err) return Error::wrap("error creating deploy hook: ", err);
  if (answer.Link) {
    const auto& hooks = answer.Link->DeployHooks;
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it)
      if (it->Name == req.Name && it->Ref == req.Ref) return *it;
  }
  return Error::make("deploy hook was created successfully, but could not be found");
}

Error DeleteDeployHook(Client& c, runtime::Context& ctx, const DeleteDeployHookRequest& req) {
  const std::string url =
      c.url("/v2/projects/{}/deploy-hooks/{}", {req.ProjectID, req.ID}, req.TeamID);
  Error err = c.doRequest(clientRequest{&ctx, "DELETE", url, ""});
  if (err) return Error::wrap("error deleting deploy hook: ", err);
  return Error();
}

}  // namespace client
