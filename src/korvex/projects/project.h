// The korvex_project resource and data source: model records, the schema,
// and the conversions between the model and the project API records.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "client/environment/environment_variable.h"
#include "client/projects/project.h"
#include "runtime/context.h"
#include "host/diag.h"
#include "host/model.h"
#include "host/schema.h"
#include "korvex/common.h"
#include "korvex/environment/environment_item.h"

namespace korvex {

struct DeployHook {
  host::String Name;
  host::String Ref;
  host::String URL;
  host::String ID;
};

struct GitRepository {
  host::String Type;
  host::String Repo;
  host::String ProductionBranch;
  host::Value DeployHooks;  // set of DeployHook
};

struct KorvexAuthentication {
  host::String DeploymentType;
};

struct PasswordProtectionWithPassword {
  host::String DeploymentType;
  host::String Password;
  host::String PasswordWO;  // write-only: known in Create and Update only
  host::Int64 PasswordWOVersion;
};

struct TrustedIpAddress {
  host::String Value;
  host::String Note;
};

struct TrustedIps {
  host::String DeploymentType;
  host::Value Addresses;  // set (resource) or list (data source) of TrustedIpAddress
  host::String ProtectionMode;
};

struct OIDCTokenConfig {
  host::Bool Enabled;
  host::String IssuerMode;
};

struct OptionsAllowlistPath {
  host::String Value;
};

struct OptionsAllowlist {
  host::Value Paths;  // set (resource) or list (data source) of OptionsAllowlistPath
};

struct GitComments {
  host::Bool OnPullRequest;
  host::Bool OnCommit;
};

struct ResourceConfig {
  host::String FunctionDefaultCPUType;
  host::Int64 FunctionDefaultTimeout;
  host::Bool Fluid;
};

// The model of korvex_project. Nested single objects are null, unknown or a
// known record; `environment` is kept as a value and read into records when
// needed.
struct Project {
  host::String BuildCommand;
  host::String DevCommand;
  host::Value Environment;  // set of EnvironmentItem
  host::String Framework;
  host::Tri<korvex::GitRepository> GitRepository;
  host::String ID;
  host::String IgnoreCommand;
  host::String InstallCommand;
  host::String Name;
  host::String NodeVersion;
  host::String OutputDirectory;
  host::Bool PublicSource;
  host::String RootDirectory;
  host::String ServerlessFunctionRegion;
  host::String TeamID;
  host::Tri<korvex::KorvexAuthentication> KorvexAuthentication;
  host::Tri<PasswordProtectionWithPassword> PasswordProtection;
  host::Tri<korvex::TrustedIps> TrustedIps;
  host::Tri<korvex::OIDCTokenConfig> OIDCTokenConfig;
  host::Tri<korvex::OptionsAllowlist> OptionsAllowlist;
  host::Bool ProtectionBypassForAutomation;
  host::String ProtectionBypassForAutomationSecret;
  host::Bool AutoExposeSystemEnvVars;
  host::Tri<korvex::GitComments> GitComments;
  host::Bool PreviewComments;
  host::Bool AutoAssignCustomDomains;
  host::Bool GitLFS;
  host::Bool FunctionFailover;
  host::Bool CustomerSuccessCodeVisibility;
  host::Bool GitForkProtection;
  host::Bool PrioritiseProductionBuilds;
  host::Bool DirectoryListing;
  host::Bool EnableAffectedProjectsDeployments;
  host::String SkewProtection;
  host::Tri<korvex::ResourceConfig> ResourceConfig;
};

// ---------------------------------------------------------------- schema

const host::Schema& projectSchema();
const host::TypeRef& projectType();
// The declaration of a (nested) attribute of the resource schema.
const host::Attribute& projectAttr(std::initializer_list<const char*> names);
// The elements of the resource's collection of objects at `names`, read from
// `v`; none when null or unknown.
template <class R>
bool readElements(std::initializer_list<const char*> names, const host::Value& v, std::vector<R>& out,
                  host::Diagnostics& diags) {
  out.clear();
  if (!v.isKnown()) return true;
  host::Path path;
  for (const char* n : names) path = path.attr(n);
  const host::Shape shape{&projectAttr(names).nested, nullptr};
  return host::Conv<std::vector<R>>::read(v, out, diags, path, &shape);
}
// A resource's declaration as its data source shows it: computed, with its
// description and sensitivity, without defaults, checks or plan behaviour;
// its nested attributes likewise.
host::Attribute readOnly(host::Attribute a);

// A model with every value null and of its attribute's type (the previous
// model of an import).
Project emptyProject();
// An empty model with the git comments of an answer, so that a read that
// starts from nothing keeps them.
Project withGitCommentsOf(const client::ProjectResponse& r);

// ---------------------------------------------------------------- value tables

// Model deployment type <-> API "deploymentType" (unlisted values pass unchanged).
std::string toAPIDeploymentType(const std::string& v);
std::string fromAPIDeploymentType(const std::string& v);
// Model protection mode <-> API "protectionMode".
std::string toAPIProtectionMode(const std::string& v);
std::string fromAPIProtectionMode(const std::string& v);
// Model skew protection <-> seconds: unlisted texts give 0; 0 gives null and an
// unlisted number "unknown - %d seconds".
int64_t toAPISkewProtection(const std::string& v);
host::String fromAPISkewProtection(int64_t seconds);

// ---------------------------------------------------------------- conversions

// The elements of `environment`; a null or unknown set gives none.
client::Result<std::vector<EnvironmentItem>> environment(const Project& p);
bool toCreateProjectRequest(host::Context& ctx, const Project& p, const std::vector<EnvironmentItem>& env,
                            client::CreateProjectRequest& out, host::Diagnostics& diags);
bool toUpdateProjectRequest(host::Context& ctx, const Project& p, const std::string& currentName,
                            client::UpdateProjectRequest& out, host::Diagnostics& diags);
// Whether the plan holds settings that only the update endpoint takes.
bool RequiresUpdateAfterCreation(const Project& p);
// The model of an answer. `previous` is the plan, the prior state or an empty
// model; it supplies what the API never returns.
client::Result<Project> convertResponseToProject(host::Context& ctx, const client::ProjectResponse& r,
                                                 const Project& previous,
                                                 const std::vector<client::EnvironmentVariable>& envs);
// The words of the last step of a project's read, import or update (`verb`):
// its variables are read, then the answer converted ("Error converting
// project response to model"); `log` is the message of success.
OpWords variablesWords(const std::string& verb, std::string log);
// A conversion's error as the detail of `verb` ("Could not read project,
// unexpected error: ...").
client::Result<Project> convertedFor(const std::string& verb, client::Result<Project> converted);
// The log fields of a project: its team and ID.
host::LogFields projectIDs(const Project& m);

}  // namespace korvex
