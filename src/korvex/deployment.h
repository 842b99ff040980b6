// korvex_deployment: one deployment of a project from local files or a git
// reference, with the helpers that turn the local file map into the
// creation request and the answer back into state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/deployment.h"
#include "host/diag.h"
#include "host/model.h"
#include "host/resource.h"
#include "host/schema.h"

namespace korvex {

// A one-operation sink for errors: the prebuilt-output checks report through
// it, so that both a data source and a resource can use them.
class AddErrorer {
 public:
  virtual ~AddErrorer() = default;
  virtual void AddError(const std::string& summary, const std::string& detail) = 0;
};

class DiagnosticsErrorer final : public AddErrorer {
 public:
  explicit DiagnosticsErrorer(host::Diagnostics& d) : d_(d) {}
  void AddError(const std::string& summary, const std::string& detail) override { d_.addError(summary, detail); }

 private:
  host::Diagnostics& d_;
};

struct ProjectSettings {
  host::String BuildCommand;
  host::String Framework;
  host::String InstallCommand;
  host::String OutputDirectory;
  host::String RootDirectory;
};

struct Deployment {
  host::Value Domains;      // list of string
  host::Value Environment;  // map of string
  host::Value Files;        // map of string: local path -> "size~sha"
  host::String ID;
  host::Bool Production;
  host::String ProjectID;
  host::String PathPrefix;
  host::Tri<korvex::ProjectSettings> ProjectSettings;  // null when the attribute is null
  host::String TeamID;
  host::String URL;
  host::Bool DeleteOnDestroy;
  host::String Ref;
};

// The file list of the creation request and, by digest, the local files
// (with their local paths) to upload from.
struct DeploymentFiles {
  std::vector<client::DeploymentFile> list;
  std::map<std::string, client::DeploymentFile> byDigest;
};

// Parses local path -> "size~sha" entries. Fails with the format or size
// message on the first entry that does not parse (entries in key order).
bool getFiles(const std::map<std::string, std::string>& files, DeploymentFiles& out, std::string& err);

// Backslashes become slashes; then either one leading "../" is removed (no
// known prefix) or the prefix (slash-terminated) is removed when the path
// starts with it.
std::string normaliseFilename(const std::string& path, const host::String& pathPrefix);
std::string withSlashAtEndIfNeeded(const std::string& s);

// The "projectSettings" map of the creation request.
std::map<std::string, client::json> toRequest(const std::optional<ProjectSettings>& settings);
// Known members kept, null and unknown members made null.
std::optional<ProjectSettings> fillNulls(const std::optional<ProjectSettings>& settings);

// The first file whose path ends with ".korvex/output/builds.json".
std::optional<std::string> getPrebuiltBuildsFile(const std::vector<client::DeploymentFile>& files);
// A prebuilt output may only be deployed to the environment it was built for.
void validatePrebuiltBuilds(AddErrorer& sink, const std::vector<client::DeploymentFile>& files,
                            const Deployment& plan);

Deployment convertResponseToDeployment(const client::DeploymentResponse& r, const Deployment& model);

// The contents to upload for a digest the platform lacks: a regular file's
// contents; for a symbolic link, whichever of its target text and the file
// it points to has that digest. Errors name the failing step (summary,
// detail) as the creation reports them.
struct UploadContent {
  std::string content;
  bool symlink = false;
  std::string errorSummary;  // empty on success
  std::string errorDetail;
};
UploadContent uploadContentFor(const std::string& localPath, const std::string& digest);

const host::Schema& deploymentSchema();

}  // namespace korvex
