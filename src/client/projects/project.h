// Project endpoints: the full project answer, the create and update
// requests, and the calls that manage a project's git link, production
// branch, deploy hooks and automation bypass secret.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/environment/environment_variable.h"
#include "client/error.h"
#include "client/record.h"
#include "runtime/context.h"

namespace client {

struct DeployHook {
  std::string Name;  // "name"
  std::string Ref;   // "ref"
  std::string URL;   // "url"
  std::string ID;    // "id"
};

// The project's connected git repository as the API reports it.
struct ProjectLink {
  std::string Type;              // "type"
  std::string Org;               // "org"
  std::string Repo;              // "repo"
  std::string Owner;             // "owner"
  std::string Slug;              // "slug"
  std::string ProjectNamespace;  // "projectNamespace"
  std::string ProjectURL;        // "projectUrl"
  int64_t ProjectID = 0;         // "projectId", a number inside a string
  std::optional<std::string> ProductionBranch;  // "productionBranch"
  std::vector<DeployHook> DeployHooks;          // "deployHooks"
};

// Login-based protection. A DeploymentType of "none" is written as null.
struct KorvexAuthentication {
  std::string DeploymentType;  // "deploymentType"
};

struct PasswordProtection {
  std::string DeploymentType;  // "deploymentType"
};

// Request form: carries the password (left out of logged payloads).
struct PasswordProtectionWithPassword {
  std::string DeploymentType;  // "deploymentType"
  std::string Password;        // "password"
};

struct TrustedIpAddress {
  std::string Value;               // "value"
  std::optional<std::string> Note;  // "note", omitted when absent
};

struct TrustedIps {
  std::string DeploymentType;              // "deploymentType"
  std::vector<TrustedIpAddress> Addresses;  // "addresses"
  std::string ProtectionMode;              // "protectionMode"
};

struct OIDCTokenConfig {
  bool Enabled = false;    // "enabled"
  std::string IssuerMode;  // "issuerMode", omitted when empty
};

struct OptionsAllowlistPath {
  std::string Value;  // "value"
};

struct OptionsAllowlist {
  std::vector<OptionsAllowlistPath> Paths;  // "paths"
};

struct ProtectionBypass {
  std::string Scope;  // "scope"
};

struct GitComments {
  bool OnCommit = false;       // "onCommit"
  bool OnPullRequest = false;  // "onPullRequest"
};

struct Security {
  bool AttackModeEnabled = false;  // "attackModeEnabled"
};

struct DeploymentExpiration {
  int64_t ExpirationPreview = 0;     // "expirationDays"
  int64_t ExpirationProduction = 0;  // "expirationDaysProduction"
  int64_t ExpirationCanceled = 0;    // "expirationDaysCanceled"
  int64_t ExpirationErrored = 0;     // "expirationDaysErrored"
};

struct ResourceConfigResponse {
  std::optional<std::string> FunctionDefaultMemoryType;  // "functionDefaultMemoryType"
  std::optional<int64_t> FunctionDefaultTimeout;         // "functionDefaultTimeout"
  bool Fluid = false;                                    // "fluid"
};

// Request form: each key present only when set (a present false or 0 is written).
struct ResourceConfig {
  std::optional<std::string> FunctionDefaultMemoryType;
  std::optional<int64_t> FunctionDefaultTimeout;
  std::optional<bool> Fluid;
};

struct GitRepository {
  std::string Type;  // "type"
  std::string Repo;  // "repo"
};

// The settings an answer reports and an update sets alike, each written
// (false and 0 included).
struct ProjectSwitches {
  bool AutoAssignCustomDomains = false;
  bool GitLFS = false;
  bool ServerlessFunctionZeroConfigFailover = false;
  bool CustomerSupportCodeVisibility = false;
  bool GitForkProtection = false;
  bool ProductionDeploymentsFastLane = false;
  bool DirectoryListing = false;
  int64_t SkewProtectionMaxAge = 0;
  std::optional<client::GitComments> GitComments;
};

// The answer of every project call.
struct ProjectResponse : ProjectSwitches {
  std::optional<std::string> BuildCommand;
  std::optional<std::string> CommandForIgnoringBuildStep;
  std::optional<std::string> DevCommand;
  std::optional<std::string> Framework;
  std::string ID;
  std::string TeamID;  // not sent: the effective team of the call
  std::optional<std::string> InstallCommand;
  std::optional<ProjectLink> Link;
  std::string Name;
  std::optional<std::string> OutputDirectory;
  std::optional<bool> PublicSource;
  std::optional<std::string> RootDirectory;
  std::optional<std::string> ServerlessFunctionRegion;
  std::optional<client::KorvexAuthentication> KorvexAuthentication;  // "ssoProtection"
  std::optional<client::PasswordProtection> PasswordProtection;
  std::optional<client::TrustedIps> TrustedIps;
  std::optional<client::OIDCTokenConfig> OIDCTokenConfig;
  std::optional<client::OptionsAllowlist> OptionsAllowlist;
  std::map<std::string, client::ProtectionBypass> ProtectionBypass;  // secret -> scope
  std::optional<bool> AutoExposeSystemEnvVars;  // "autoExposeSystemEnvs"
  std::optional<bool> EnablePreviewFeedback;
  std::optional<bool> EnableAffectedProjectsDeployments;
  std::optional<client::Security> Security;
  std::optional<client::DeploymentExpiration> DeploymentExpiration;
  std::optional<ResourceConfigResponse> ResourceConfig;
  std::string NodeVersion;
  std::optional<int64_t> CreatedAt;  // "createdAt", milliseconds since the epoch
};

struct CreateProjectRequest {
  std::optional<std::string> BuildCommand;
  std::optional<std::string> CommandForIgnoringBuildStep;  // omitted when absent
  std::optional<std::string> DevCommand;
  std::optional<bool> EnableAffectedProjectsDeployments;   // omitted when absent
  std::vector<EnvironmentVariable> EnvironmentVariables;   // omitted when empty
  std::optional<std::string> Framework;
  std::optional<client::GitRepository> GitRepository;      // omitted when absent
  std::optional<std::string> InstallCommand;
  std::string Name;
  std::optional<client::OIDCTokenConfig> OIDCTokenConfig;  // omitted when absent
  std::optional<std::string> OutputDirectory;
  std::optional<bool> PublicSource;
  std::optional<std::string> RootDirectory;
  std::string ServerlessFunctionRegion;                    // omitted when empty
  std::optional<client::ResourceConfig> ResourceConfig;    // omitted when absent
};

// A null written for a field clears that setting on the platform.
struct UpdateProjectRequest : ProjectSwitches {
  std::optional<std::string> BuildCommand;
  std::optional<std::string> CommandForIgnoringBuildStep;
  std::optional<std::string> DevCommand;
  std::optional<std::string> Framework;
  std::optional<std::string> InstallCommand;
  std::optional<std::string> Name;  // omitted when absent
  std::optional<std::string> OutputDirectory;
  std::optional<bool> PublicSource;
  std::optional<std::string> RootDirectory;
  std::string ServerlessFunctionRegion;  // omitted when empty
  std::optional<client::KorvexAuthentication> KorvexAuthentication;  // "ssoProtection"
  std::optional<PasswordProtectionWithPassword> PasswordProtection;
  std::optional<client::TrustedIps> TrustedIps;
  std::optional<client::OIDCTokenConfig> OIDCTokenConfig;
  std::optional<client::OptionsAllowlist> OptionsAllowlist;
  bool AutoExposeSystemEnvVars = false;  // "autoExposeSystemEnvs"
  std::optional<bool> EnablePreviewFeedback;
  std::optional<bool> EnableAffectedProjectsDeployments;  // omitted when absent
  std::optional<client::ResourceConfig> ResourceConfig;  // omitted when absent
  std::string NodeVersion;                               // omitted when empty
};

struct UpdateProductionBranchRequest {
  std::string TeamID;     // not sent
  std::string ProjectID;  // not sent
  std::string Branch;     // "branch"
};

struct LinkGitRepoToProjectRequest {
  std::string ProjectID;  // not sent
  std::string TeamID;     // not sent
  std::string Type;       // "type"
  std::string Repo;       // "repo"
};

struct CreateDeployHookRequest {
  std::string ProjectID;  // not sent
  std::string TeamID;     // not sent
  std::string Name;       // "name"
  std::string Ref;        // "ref"
};

struct DeleteDeployHookRequest {
  std::string ProjectID;
  std::string TeamID;
  std::string ID;
};

// The repository derived from an answer's link.
struct Repository {
  std::string Type;
  std::string Repo;
  std::optional<std::string> ProductionBranch;
  std::vector<DeployHook> DeployHooks;
};

// The repository of a project answer: none without a link or for a link
// type other than github, gitlab and bitbucket.
std::optional<Repository> repositoryOf(const ProjectResponse& p);
// The last path part of a repository URL, without one trailing ".git".
std::string getRepoNameFromURL(const std::string& url);

// ---------------------------------------------------------------- endpoints

Result<ProjectResponse> CreateProject(Client& c, runtime::Context& ctx, const std::string& teamID,
                                      const CreateProjectRequest& req);
Result<ProjectResponse> GetProject(Client& c, runtime::Context& ctx, const std::string& projectID,
                                   const std::string& teamID);
Result<ProjectResponse> UpdateProject(Client& c, runtime::Context& ctx, const std::string& projectID,
                                      const std::string& teamID, const UpdateProjectRequest& req);
Error DeleteProject(Client& c, runtime::Context& ctx, const std::string& projectID, const std::string& teamID);
Result<ProjectResponse> UpdateProductionBranch(Client& c, runtime::Context& ctx,
                                               const UpdateProductionBranchRequest& req);
Result<ProjectResponse> LinkGitRepoToProject(Client& c, runtime::Context& ctx, const LinkGitRepoToProjectRequest& req);
Result<ProjectResponse> UnlinkGitRepoFromProject(Client& c, runtime::Context& ctx, const std::string& projectID,
                                                 const std::string& teamID);
// Enables (newValue true; an empty secret lets the platform generate one) or
// revokes the automation bypass secret. Returns the secret when enabling,
// empty when revoking. The secret never reaches the log.
Result<std::string> UpdateProtectionBypassForAutomation(Client& c, runtime::Context& ctx, const std::string& teamID,
                                                        const std::string& projectID, bool newValue,
                                                        const std::string& secret);
// The created hook: the last one of the answer's link with the same name and ref.
Result<DeployHook> CreateDeployHook(Client& c, runtime::Context& ctx, const CreateDeployHookRequest& req);
Error DeleteDeployHook(Client& c, runtime::Context& ctx, const DeleteDeployHookRequest& req);

// The JSON of the automation bypass call for a new value and a secret.
std::string protectionBypassBody(bool newValue, const std::string& secret);

// ---------------------------------------------------------------- JSON bindings

template <>
struct JsonCodec<KorvexAuthentication, void> {
  static ojson encode(const KorvexAuthentication& v, const EncodeOptions&);
  static bool decode(const json& j, KorvexAuthentication& out, std::string& err, bool);
  static bool empty(const KorvexAuthentication&) { return false; }
};

template <>
struct RecordOf<DeployHook> {
  static const Record<DeployHook>& get();
};
template <>
struct RecordOf<ProjectLink> {
  static const Record<ProjectLink>& get();
};
template <>
struct RecordOf<PasswordProtection> {
  static const Record<PasswordProtection>& get();
};
template <>
struct RecordOf<PasswordProtectionWithPassword> {
  static const Record<PasswordProtectionWithPassword>& get();
};
template <>
struct RecordOf<TrustedIpAddress> {
  static const Record<TrustedIpAddress>& get();
};
template <>
struct RecordOf<TrustedIps> {
  static const Record<TrustedIps>& get();
};
template <>
struct RecordOf<OIDCTokenConfig> {
  static const Record<OIDCTokenConfig>& get();
};
template <>
struct RecordOf<OptionsAllowlistPath> {
  static const Record<OptionsAllowlistPath>& get();
};
template <>
struct RecordOf<OptionsAllowlist> {
  static const Record<OptionsAllowlist>& get();
};
template <>
struct RecordOf<ProtectionBypass> {
  static const Record<ProtectionBypass>& get();
};
template <>
struct RecordOf<GitComments> {
  static const Record<GitComments>& get();
};
template <>
struct RecordOf<Security> {
  static const Record<Security>& get();
};
template <>
struct RecordOf<DeploymentExpiration> {
  static const Record<DeploymentExpiration>& get();
};
template <>
struct RecordOf<ResourceConfigResponse> {
  static const Record<ResourceConfigResponse>& get();
};
template <>
struct RecordOf<ResourceConfig> {
  static const Record<ResourceConfig>& get();
};
template <>
struct RecordOf<GitRepository> {
  static const Record<GitRepository>& get();
};
template <>
struct RecordOf<ProjectResponse> {
  static const Record<ProjectResponse>& get();
};
template <>
struct RecordOf<CreateProjectRequest> {
  static const Record<CreateProjectRequest>& get();
};
template <>
struct RecordOf<UpdateProjectRequest> {
  static const Record<UpdateProjectRequest>& get();
};
template <>
struct RecordOf<UpdateProductionBranchRequest> {
  static const Record<UpdateProductionBranchRequest>& get();
};
template <>
struct RecordOf<LinkGitRepoToProjectRequest> {
  static const Record<LinkGitRepoToProjectRequest>& get();
};
template <>
struct RecordOf<CreateDeployHookRequest> {
  static const Record<CreateDeployHookRequest>& get();
};

}  // namespace client
