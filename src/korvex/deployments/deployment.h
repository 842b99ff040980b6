// korvex_deployment: one deployment of a project from local files or a git
// reference, with the helpers that turn the local file map into the
// creation request and the answer back into state; and what the data
// sources that list local files (a file, a project directory, a prebuilt
// output) share.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/body.h"
#include "client/deployments/deployment.h"
#include "file/checked.h"
#include "host/diag.h"
#include "host/model.h"
#include "host/resource.h"
#include "host/schema.h"
#include "korvex/common.h"

namespace korvex {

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

// The record of the data sources that give a deployment its files (a file,
// a project directory, a prebuilt output): the path read, the ID (that path)
// and the files found, path -> "size~sha".
struct LocalFiles {
  host::String Path;
  host::String ID;
  host::Tri<std::map<std::string, std::string>> Files;
};

// Such a data source: its read lists the files of the configured path and
// records them with the path as the ID.
class LocalFilesDataSource : public ModelDataSource<LocalFiles> {
 public:
  using ModelDataSource::ModelDataSource;
  void read(host::Context& ctx, LocalFiles& config, host::StateResponse& resp) final;

 protected:
  // The files of `path`, or none when the listing failed (reported).
  virtual std::optional<std::map<std::string, std::string>> list(const std::string& path,
                                                                 host::Diagnostics& diags) = 0;
};

// Its schema: the required `path`, the computed map of files under
// `filesName`, and the computed `id`.
host::Schema localFilesSchema(std::string description, std::string pathDescription, std::string filesName,
                              std::string filesDescription, std::string idDescription);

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
// known prefix) or the prefix is removed when the path lies below it,
// both compared as cleaned paths ("./site" strips "site/"; the rest is
// cleaned). A path not below the prefix is sent as it is, an empty prefix
// removing one leading "/".
std::string normaliseFilename(const std::string& path, const host::String& pathPrefix);
std::string withSlashAtEndIfNeeded(const std::string& s);

// The "projectSettings" map of the creation request.
std::map<std::string, client::json> toRequest(const std::optional<ProjectSettings>& settings);
// Known members kept, null and unknown members made null.
std::optional<ProjectSettings> fillNulls(const std::optional<ProjectSettings>& settings);

// A prebuilt output may only be deployed to the environment it was built for.
void validatePrebuiltBuilds(host::Diagnostics& diags, const std::vector<client::DeploymentFile>& files,
                            const Deployment& plan);

// Checks that the project directory holds a prebuilt output (the output of
// a local build, ".korvex/output") whose build did not fail; reports the
// errors it finds.
void validatePrebuiltOutput(host::Diagnostics& diags, const std::string& projectDir);

// Every file of the output directory (symbolic links as their target text)
// and every file named by the "filePathMap" of a ".kx-config.json" below
// it: path -> "size~sha". Files are hashed over all cores; the error is the
// one of the first failing file in walk order.
file::Error readPrebuiltOutput(const std::string& projectDir, std::map<std::string, std::string>& output);

Deployment convertResponseToDeployment(const client::DeploymentResponse& r, const Deployment& model);

// Where the contents of a digest the platform lacks come from: a symbolic
// link whose target text has that digest is sent as that text (a prebuilt
// output lists links so); any other file is streamed from disk, links
// followed (a project directory lists links by the file they point to).
// Errors name the failing step (summary, detail) as the creation reports them.
struct UploadSource {
  bool symlink = false;
  std::optional<std::string> content;  // the body, held in memory
  std::string streamPath;              // otherwise: the file to stream
  std::string errorSummary;            // empty on success
  std::string errorDetail;
};
UploadSource uploadSourceFor(const std::string& localPath, const std::string& digest);

// A local file as an upload body: the client reads it while it sends it,
// and a file that changed after the plan ends the transfer before its last
// byte, so the platform never holds a whole body under the wrong digest.
class StreamedFile final : public client::BodySource, public file::CheckedFile {
 public:
  using file::CheckedFile::CheckedFile;
  int64_t size() const override { return CheckedFile::size(); }
  bool rewind() override { return CheckedFile::rewind(); }
  long long read(char* buf, size_t n) override { return CheckedFile::read(buf, n); }
  std::string failure() const override { return CheckedFile::failure(); }
};

// KORVEX_UPLOAD_CONCURRENCY: how many uploads run at once (default 8; at
// least 1, at most 64; anything but a whole number means the default).
size_t uploadConcurrency();

}  // namespace korvex
