// The korvex_prebuilt_project data source: the output of `korvex build` in a
// project directory, as "size~sha" entries.
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "file/builds.h"
#include "file/hash.h"
#include "file/paths.h"
#include "file/read.h"
#include "korvex/common.h"
#include "korvex/deployments/deployment.h"
#include "korvex/factories.h"

namespace korvex {

// Checks that a local build left a usable output, then lists its files and the files its function
// configurations refer to. Reading has two phases: a walk collects an ordered plan of hash jobs,
// and the whole plan is then hashed at once. Failures met on the walk take a place in the plan
// too, so they are ranked with the hashing failures by position. The data source runs the check
// when the configuration is validated and again before it reads.
void validatePrebuiltOutput(host::Diagnostics& diags, const std::string& projectDir) {
  const std::string outputDir = file::joinPath(projectDir, ".korvex", "output");
  file::Result<file::FileInfo> info = file::statPath(outputDir);
  if (info.error()) {
    // A missing directory gets its own message, which tells the user to run the build. Other
    // errors carry the system's text instead.
    if (info.error().notExist()) {
      diags.addError("Error reading prebuilt output",
                     fmt::format("A prebuilt project data source was used, but no prebuilt output was found in `{}`. "
                                 "Run `korvex build` to generate a local build",
                                 projectDir));
    } else {
      diags.addError("Error reading prebuilt project",
                     "An unexpected error occurred when reading the prebuilt directory: " + info.error().text());
    }
    return;
  }
  file::Result<file::Builds> builds = file::ReadBuildsJSON(file::joinPath(outputDir, "builds.json"));
  if (builds.error()) {
    // A missing builds.json is accepted, since it records no failed build. One that exists but
    // cannot be read or parsed is an error.
    if (builds.error().notExist()) return;
    diags.addError("Error reading prebuilt output",
                   "An unexpected error occurred reading the prebuilt output builds.json: " + builds.error().text());
    return;
  }
  if (builds.value().failed()) {
    diags.addError("Prebuilt deployment cannot be used",
                   fmt::format("The prebuilt deployment at `{}` cannot be used because `korvex build` failed with an "
                               "error",
                               projectDir));
  }
}

namespace {

using json = nlohmann::json;

// The ordered work of one read: a digest per entry, or a failure found on
// the way. A file that fails to read has its error wrapped with `prefix`.
struct OutputPlan {
  // jobs and entries run in parallel: addFile and fail each append one element to both, and
  // readPrebuiltOutput pairs them by index. Code that appends to one must append to the other.
  std::vector<file::HashJob> jobs;
  std::vector<std::pair<std::string, std::string>> entries;  // each job's output path and error prefix
  // The paths taken in so far, used to skip a filePathMap key whose file is already in the plan.
  std::set<std::string> listed;

  // A file of the output: a link is described by its target text, which is
  // also what a deployment uploads for it. The error of an unreadable link.
  file::Error addFile(const std::string& path, bool isLink, std::string prefix) {
    // A link's target text is read now and hashed from memory, while for other files only the path
    // is noted, and the content is read when the jobs run.
    file::HashJob job;
    if (isLink) {
      file::Result<std::string> target = file::readLink(path);
      // Returns before anything is appended, so the plan is unchanged and the caller chooses how
      // to record the failure.
      if (target.error()) return target.error();
      job.content = std::move(target.value());
    } else {
      job.path = path;
    }
    jobs.push_back(std::move(job));
    entries.emplace_back(path, std::move(prefix));
    listed.insert(path);
    return file::Error();
  }
  // Records a failure as a job of its own. If an earlier file then fails to hash, that file's
  // error is reported rather than this one, which keeps the reported error the first in walk
  // order.
  void fail(file::Error e) {
    file::HashJob job;
    job.failure = std::move(e);
    jobs.push_back(std::move(job));
    // An empty pair keeps the two lists the same length. Its prefix is not used, as the failure
    // already has its full text.
    entries.emplace_back();
  }
};

// The files a function configuration references; false (with the failure
// added to the plan) when one cannot be taken in.
bool processKXConfigFile(const std::string& configPath, const std::string& projectDir, OutputPlan& plan) {
  const std::string where = "error processing .kx-config.json at " + configPath + ": ";
  // Adds the failure to the plan and returns false, so each exit can be written as one return
  // statement. The system error number of the inner error is kept in the new one.
  auto fail = [&](const std::string& text, const file::Error& inner) {
    plan.fail(file::Error::make(where + text + inner.text(), inner.sysErrno()));
    return false;
  };
  file::Result<std::string> text = file::readFile(configPath);
  if (text.error()) return fail("could not read .kx-config.json file: ", text.error());
  json config;
  std::string why;
  if (!file::parseJSON(text.value(), config, why))
    return fail("could not parse .kx-config.json: ", file::Error::make(why));
  if (!config.is_object())
    return fail("could not parse .kx-config.json: ", file::Error::make("the configuration is not a JSON object"));
  const json* map = file::member(config, "filePathMap");
  // A configuration without filePathMap, or with null there, refers to no outside files and is
  // valid. Another type that is not an object is refused below.
  if (!map || map->is_null()) return true;
  if (!map->is_object())
    return fail("could not parse .kx-config.json: ", file::Error::make("\"filePathMap\" is not a JSON object"));

  // Only the keys matter here, as they name the files to read. The values are not looked at.
  for (auto it = map->begin(); it != map->end(); ++it) {
    const std::string& key = it.key();
    // With the project directory "/p", the key "lib/a.js" becomes "/p/lib/a.js", while the key
    // "/x/a.js" is used unchanged.
    const std::string path = file::isAbsPath(key) ? key : file::joinPath(projectDir, key);
    // Several functions may name the same file, which then needs only one job.
    if (plan.listed.count(path)) continue;
    // The link itself is examined, not what it points to, so that a referenced link is listed by
    // its target text like the links of the output.
    file::Result<file::FileInfo> info = file::lstatPath(path);
    if (info.error())
      return fail(fmt::format("could not stat file {} ({}) referenced in filePathMap: ", key, path), info.error());
    if (info.value().isDir) continue;
    // An error here can only come from reading a link, hence the symlink message below. The prefix
    // passed in is kept for a plain file that fails later, when it is hashed.
    if (file::Error err = plan.addFile(path, info.value().isLink,
                                       where + fmt::format("could not read file {} ({}) referenced in filePathMap: ",
                                                           key, path)))
      return fail(fmt::format("could not read symlink {} ({}): ", key, path), err);
  }
  return true;
}

}  // namespace

file::Error readPrebuiltOutput(const std::string& projectDir, std::map<std::string, std::string>& output) {
  const std::string outputDir = file::joinPath(projectDir, ".korvex", "output");
  OutputPlan plan;
  // The callback stops the walk at the first failure, after putting it in the plan. Files found
  // before that point are still hashed, since one of them may fail and come first.
  file::Walk(outputDir, [&](const file::WalkEntry& e) {
    if (e.err) {
      plan.fail(e.err);
      return file::WalkStep::Stop;
    }
    if (e.info.isDir) return file::WalkStep::Continue;
    if (file::Error err = plan.addFile(e.path, e.info.isLink, "could not read file " + e.path + ": ")) {
      plan.fail(file::Error::wrap("could not read symlink " + e.path + ": ", err));
      return file::WalkStep::Stop;
    }
    // The configuration file has already been added as an output file, so it is uploaded as well
    // as read here. A false result means the failure is already in the plan.
    if (file::baseName(e.path) == ".kx-config.json" && !processKXConfigFile(e.path, projectDir, plan))
      return file::WalkStep::Stop;
    return file::WalkStep::Continue;
  });

  file::HashOutcome hashed = file::hashAll(plan.jobs);
  if (hashed.err) {
    const size_t i = hashed.failedIndex;
    // A failure recorded during the walk already says where it happened. One found while hashing
    // gets the prefix stored for that file.
    return plan.jobs[i].failure ? hashed.err : file::Error::wrap(plan.entries[i].second, hashed.err);
  }
  // The caller's map is cleared and filled only once every job has succeeded, so an error leaves
  // it as it was.
  output.clear();
  // A path can have two jobs when a configuration names an output file that the walk reaches
  // later. Assigning by key leaves one entry for it.
  for (size_t i = 0; i < plan.jobs.size(); ++i) output[plan.entries[i].first] = file::entryText(hashed.digests[i]);
  return file::Error();
}

namespace {

const host::Schema& prebuiltProjectSchema() {
  static const host::Schema s = localFilesSchema(
      "Provides the output of a local build (`korvex build`, in .korvex/output) for use with a "
      "korvex_deployment. The deployment then deploys it without building again. The data source reads "
      ".korvex/output/builds.json, whose `target` names the environment the output was built for (\"production\" "
      "for a production build, anything else for a preview or custom environment) and whose `error` members, at "
      "the top or in an element of `builds`, mark a failed build, which is refused; every file below "
      ".korvex/output (a symbolic link is listed by its target text, which is what the deployment uploads for "
      "it); and, in each function's directory, a .kx-config.json whose `filePathMap` names the files the function "
      "takes from outside the output: each key is a file's path relative to the project directory (or an "
      "absolute path), which is where the file is read from and, with the deployment's path_prefix set to this "
      "data source's path, the path it has inside the deployment; each value is the path the function finds it "
      "under, which the platform reads from the deployed .kx-config.json. A key that names a directory adds "
      "nothing. `output` maps each local path (the project directory joined with .korvex/output/... or with a "
      "filePathMap key) to \"size~sha\". A deployment whose `production` is unset deploys to the environment of "
      "the builds.json target; one whose `production` disagrees with it is refused when it is planned.",
      "The project directory, which holds .korvex/output.", "output",
      "Every output file and every file the output references: path to \"size~sha\".",
      "The path of the project directory.");
  return s;
}

class PrebuiltProjectDataSource : public LocalFilesDataSource {
 public:
  PrebuiltProjectDataSource() : LocalFilesDataSource("_prebuilt_project", prebuiltProjectSchema) {}

  // Reports a missing or failed build early, when the configuration is validated, without hashing
  // any files.
  void validateConfig(host::Context&, const host::Value& config, host::Diagnostics& diags) override {
    LocalFiles m;
    if (!host::readObject(prebuiltProjectSchema().block, config, m, diags)) return;
    // A path that depends on a value not known yet cannot be checked here. The same check in list
    // covers it.
    if (!m.Path.isKnown()) return;
    validatePrebuiltOutput(diags, m.Path.get());
  }

 protected:
  std::optional<std::map<std::string, std::string>> list(const std::string& path, host::Diagnostics& diags) override {
    // Checked again at the time of reading, because the path may have been unknown during
    // validation or the output may have changed since.
    validatePrebuiltOutput(diags, path);
    // This looks at the whole list of diagnostics, so an error that was there before the call also
    // stops the read.
    if (diags.hasError()) return std::nullopt;
    std::map<std::string, std::string> output;
    if (file::Error e = readPrebuiltOutput(path, output)) {
      diags.addError("Error reading prebuilt output",
                     "An unexpected error occurred reading files from the .korvex directory: " + e.text());
      return std::nullopt;
    }
    return output;
  }
};

}  // namespace

std::unique_ptr<host::DataSource> newPrebuiltProjectDataSource() {
  return std::make_unique<PrebuiltProjectDataSource>();
}

}  // namespace korvex
