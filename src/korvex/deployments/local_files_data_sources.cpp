// The data sources that give a deployment its files from the local disk, as
// "size~sha" entries: korvex_file (one file, so that a deployment can be
// planned from it and replaced when it changes) and korvex_project_directory
// (every file under a directory that is not ignored). Both share the read
// step and the schema of every LocalFiles data source.
#include <fmt/format.h>

#include "file/hash.h"
#include "file/paths.h"
#include "korvex/common.h"
#include "korvex/deployments/deployment.h"
#include "korvex/factories.h"

namespace korvex {

// Lists local files, hashes them and stores them as "size~sha" entries. The shared read asks the
// subclass's list for the files of the configured path, then puts them and the path into the
// record and sets the state. The subclasses differ in list alone: one hashes a single file, the
// other walks a directory with its ignore patterns and hashes what is left. A list that fails must
// report the reason itself, because read adds no message.
void LocalFilesDataSource::read(host::Context&, LocalFiles& config, host::StateResponse& resp) {
  std::optional<std::map<std::string, std::string>> files = list(config.Path.get(), resp.diags);
  // No value means a failure that list has already reported, so the state is left unset. An empty
  // map is not a failure: it passes this test and is stored.
  if (!files) return;
  config.Files = std::move(*files);
  config.ID = config.Path;
  resp.setState(config);
}

// Only the texts and the name of the map attribute vary between callers. The bindings are fixed to
// the members of LocalFiles, which is why one read can serve each schema built here.
host::Schema localFilesSchema(std::string description, std::string pathDescription, std::string filesName,
                              std::string filesDescription, std::string idDescription) {
  return schemaOf(std::move(description),
                  {
                    attr::string("path", Mode::Required).describe(std::move(pathDescription)).bind(&LocalFiles::Path),
                    attr::map(std::move(filesName), host::Type::string(), Mode::Computed)
                        .describe(std::move(filesDescription))
                        .bind(&LocalFiles::Files),
                    attr::string("id", Mode::Computed).describe(std::move(idDescription)).bind(&LocalFiles::ID),
                  });
}

namespace {

const host::Schema& fileSchema() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const host::Schema s = localFilesSchema(
      "Provides information about a local file, for use with a korvex_deployment: its size and SHA-1 digest.",
      "The path of the file; a relative path is resolved against the working directory.", "file",
      "One entry: the path as configured to \"size~sha\".", "The path of the file.");
  return s;
}

class FileDataSource : public LocalFilesDataSource {
 public:
  FileDataSource() : LocalFilesDataSource("_file", fileSchema) {}

 protected:
  std::optional<std::map<std::string, std::string>> list(const std::string& path, host::Diagnostics& diags) override {
    file::Result<file::Digest> digest = file::hashFile(path);
    // The error must be tested before value() is used below. The message names the path as
    // configured.
    if (digest.error()) {
      addOpError(diags, {"Error reading file", fmt::format("Could not read file {}", path), ""}, digest.error());
      return std::nullopt;
    }
    return std::map<std::string, std::string>{{path, file::entryText(digest.value())}};
  }
};

// The built-in ignore list as the page states it, from the list the walk uses.
std::string builtinIgnoreText() {
  // Starts with a space because the text is appended straight after the full stop of the schema's
  // description.
  std::string out = " The built-in ignore list, applied after the lines of .korvexignore: ";
  const std::vector<std::string>& list = file::builtinIgnores();
  // The separator goes before each entry but the first, so entries "a" and "b" come out as `a`,
  // `b`, with no comma at the end.
  for (size_t i = 0; i < list.size(); ++i) out += (i ? ", `" : "`") + list[i] + "`";
  return out + ". A file `.env` is not on it and is uploaded (while `.env.local` and `.env.*.local` are left "
               "out): name it in .korvexignore to keep it local.";
}

const host::Schema& projectDirectorySchema() {
  static const host::Schema s = localFilesSchema(
      "Provides the files of a local directory for use with a korvex_deployment, leaving out the paths that "
      ".korvexignore and the built-in ignore list name. Patterns apply to paths relative to the directory, as "
      "in a .gitignore at its top." + builtinIgnoreText(),
      "The directory to read.", "files", "Every file that is not ignored: its path to \"size~sha\".",
      "The path of the directory.");
  return s;
}

class ProjectDirectoryDataSource : public LocalFilesDataSource {
 public:
  ProjectDirectoryDataSource() : LocalFilesDataSource("_project_directory", projectDirectorySchema) {}

 protected:
  // Works in three steps that each need the one before: ignore patterns, then the paths they
  // leave, then the digests. A failure in one step reports its own message and ends the listing,
  // so a partial file list is never returned.
  std::optional<std::map<std::string, std::string>> list(const std::string& dir, host::Diagnostics& diags) override {
    file::Result<std::vector<std::string>> ignores = file::GetIgnores(dir);
    if (ignores.error()) {
      addOpError(diags, {"Error reading .korvexignore file", "Could not read file", ""}, ignores.error());
      return std::nullopt;
    }
    file::Result<std::vector<std::string>> paths = file::GetPaths(dir, ignores.value());
    if (paths.error()) {
      addOpError(diags, {"Error reading directory", fmt::format("Could not read files for directory {}", dir), ""},
                 paths.error());
      return std::nullopt;
    }
    // Every listed path is read following symbolic links; the files are
    // spread over the cores, the first failure in walk order is reported.
    std::vector<file::HashJob> jobs(paths.value().size());
    // Job i is path i. The lookups by failedIndex and by digest index below rely on this, so
    // neither list may be filtered or sorted on its own.
    for (size_t i = 0; i < jobs.size(); ++i) jobs[i].path = paths.value()[i];
    file::HashOutcome hashed = file::hashAll(jobs);
    if (hashed.err) {
      addOpError(diags,
                 {"Error reading file", fmt::format("Could not read file {}", paths.value()[hashed.failedIndex]), ""},
                 hashed.err);
      return std::nullopt;
    }
    // The map orders the entries by path, so the result does not depend on the order of the walk.
    std::map<std::string, std::string> files;
    for (size_t i = 0; i < jobs.size(); ++i) files[paths.value()[i]] = file::entryText(hashed.digests[i]);
    // A directory without files is a warning, not an error: the empty map is still returned and
    // stored as the result.
    if (files.empty()) {
      diags.addWarning("Empty project directory",
                       fmt::format("The directory {} has no file to deploy: it is empty, or every file in it is "
                                   "ignored by its .korvexignore or the built-in ignore list.", dir));
    }
    return files;
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newFileDataSource() { return std::make_unique<FileDataSource>(); }

std::unique_ptr<host::DataSource> newProjectDirectoryDataSource() {
  return std::make_unique<ProjectDirectoryDataSource>();
}

}  // namespace korvex
