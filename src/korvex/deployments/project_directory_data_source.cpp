// The korvex_project_directory data source: every file under a directory
// that is not ignored, as "size~sha" entries.
#include <fmt/format.h>

#include "file/hash.h"
#include "file/paths.h"
#include "korvex/common.h"
#include "korvex/deployments/deployment.h"
#include "korvex/factories.h"

namespace korvex {

namespace {

// The built-in ignore list as the page states it, from the list the walk uses.
std::string builtinIgnoreText() {
  // The leading space separates this text from the sentence it is appended to in the schema
  // description.
  std::string out = " The built-in ignore list, applied after the lines of .korvexignore: ";
  const std::vector<std::string>& list = file::builtinIgnores();
  // The first entry gets only an opening backquote, later ones a comma as well: "x" and "y" give
  // `x`, `y`.
  for (size_t i = 0; i < list.size(); ++i) out += (i ? ", `" : "`") + list[i] + "`";
  return out + ". A file `.env` is not on it and is uploaded (while `.env.local` and `.env.*.local` are left "
               "out): name it in .korvexignore to keep it local.";
}

const host::Schema& projectDirectorySchema() {
  // A static local, so the description, with the ignore list in it, is put together once, on the
  // first call.
  static const host::Schema s = schemaOf(
      "Provides the files of a local directory for use with a korvex_deployment, leaving out the paths that "
      ".korvexignore and the built-in ignore list name. Patterns apply to paths relative to the directory, as "
      "in a .gitignore at its top." + builtinIgnoreText(),
      {
        attr::string("path", Mode::Required).describe("The directory to read.").bind(&LocalFiles::Path),
        attr::map("files", host::Type::string(), Mode::Computed)
            .describe("Every file that is not ignored: its path to \"size~sha\".")
            .bind(&LocalFiles::Files),
        attr::string("id", Mode::Computed).describe("The path of the directory.").bind(&LocalFiles::ID),
      });
  return s;
}

class ProjectDirectoryDataSource : public ModelDataSource<LocalFiles> {
 public:
  ProjectDirectoryDataSource() : ModelDataSource("_project_directory", projectDirectorySchema) {}

  // Gathers the ignore patterns, then the paths, then the digests, and touches the record only at
  // the end. Each failure returns after its message without setting the state.
  void read(host::Context& ctx, LocalFiles& config, host::StateResponse& resp) override {
    const std::string& dir = config.Path.get();
    file::Result<std::vector<std::string>> ignores = file::GetIgnores(dir);
    if (ignores.error()) {
      addOpError(resp.diags, {"Error reading .korvexignore file", "Could not read file", ""}, ignores.error());
      return;
    }
    // The patterns from the step above decide which files are listed, so ignored files are not
    // hashed and cannot cause a read error.
    file::Result<std::vector<std::string>> paths = file::GetPaths(dir, ignores.value());
    if (paths.error()) {
      addOpError(resp.diags, {"Error reading directory", fmt::format("Could not read files for directory {}", dir), ""},
                 paths.error());
      return;
    }
    // Every listed path is read following symbolic links; the files are
    // spread over the cores, the first failure in walk order is reported.
    std::vector<file::HashJob> jobs(paths.value().size());
    // Jobs keep the order and the indexes of the paths. Both the failing path and the digest of
    // each file are found again by that index.
    for (size_t i = 0; i < jobs.size(); ++i) jobs[i].path = paths.value()[i];
    file::HashOutcome hashed = file::hashAll(jobs);
    if (hashed.err) {
      addOpError(resp.diags,
                 {"Error reading file", fmt::format("Could not read file {}", paths.value()[hashed.failedIndex]), ""},
                 hashed.err);
      return;
    }
    std::map<std::string, std::string> files;
    // Entries are keyed by the path as the listing returned it, and the map sorts them, so the
    // order of the walk does not show in the state.
    for (size_t i = 0; i < jobs.size(); ++i) files[paths.value()[i]] = file::entryText(hashed.digests[i]);
    // Having nothing to deploy is only worth a warning: the read goes on and stores an empty map.
    if (files.empty()) {
      resp.diags.addWarning("Empty project directory",
                            fmt::format("The directory {} has no file to deploy: it is empty, or every file in it "
                                        "is ignored by its .korvexignore or the built-in ignore list.", dir));
    }
    // Reached only when every file was hashed, so the state holds the complete list. The ID is the
    // configured path itself.
    config.Files = std::move(files);
    config.ID = config.Path;
    resp.setState(config);
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newProjectDirectoryDataSource() {
  return std::make_unique<ProjectDirectoryDataSource>();
}

}  // namespace korvex
