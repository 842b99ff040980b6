// The korvex_file data source: one local file as a "size~sha" entry, so that
// a deployment can be planned from it and replaced when it changes.
#include <fmt/format.h>

#include "file/hash.h"
#include "korvex/common.h"
#include "korvex/deployments/deployment.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

// Turns one local file into a single map entry from its path to its "size~sha" text. The schema
// binds its three attributes to members of LocalFiles, and read hashes the file at Path, then
// fills Files and ID in the record it was handed.
const host::Schema& fileSchema() {
  static const host::Schema s = schemaOf(
      "Provides information about a local file, for use with a korvex_deployment: its size and SHA-1 digest.",
      {
        attr::string("path", Mode::Required)
            .describe("The path of the file; a relative path is resolved against the working directory.")
            .bind(&LocalFiles::Path),
        attr::map("file", host::Type::string(), Mode::Computed)
            .describe("One entry: the path as configured to \"size~sha\".")
            .bind(&LocalFiles::Files),
        attr::string("id", Mode::Computed).describe("The path of the file.").bind(&LocalFiles::ID),
      });
  return s;
}

class FileDataSource : public ModelDataSource<LocalFiles> {
 public:
  FileDataSource() : ModelDataSource("_file", fileSchema) {}

  void read(host::Context& ctx, LocalFiles& config, host::StateResponse& resp) override {
    const std::string& path = config.Path.get();
    // The result is not tested here. It goes to setStateFrom as it is, together with the error
    // texts and the function that fills the record.
    file::Result<file::Digest> digest = file::hashFile(path);
    setStateFrom(ctx, resp, digest, OnNotFound::Report,
                 {"Error reading file", fmt::format("Could not read file {}", path), ""},
                 [&](const file::Digest& d) {
                   // The key is the path exactly as configured, not an absolute form of it:
                   // "a/b.txt" gives one entry under "a/b.txt". The lambda holds config by
                   // reference, so this writes to the caller's record.
                   config.Files = std::map<std::string, std::string>{{path, file::entryText(d)}};
                   config.ID = config.Path;
                   return config;
                 });
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newFileDataSource() { return std::make_unique<FileDataSource>(); }

}  // namespace korvex
