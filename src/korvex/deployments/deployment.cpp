// korvex_deployment: the resource creates a deployment from local files
// (uploading the contents the platform lacks) or from a git reference, and
// follows it until it is destroyed; the data source reads an existing one by
// its ID or URL, into the record of the resource (its attributes are a part
// of the resource's). Both read the deployment with the same step.
#include "korvex/deployments/deployment.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "client/deployments/file.h"
#include "file/builds.h"
#include "file/hash.h"
#include "file/path.h"
#include "file/read.h"
#include "korvex/common.h"
#include "korvex/factories.h"
#include "korvex/validators.h"

namespace korvex {

namespace {

// Returns false with `err` set when the text is no number or does not fit an int64_t. "+12" gives
// 12, "12kb" fails because parsing stops at the k, and "" fails although the stop position equals
// the end, which is why the error code is tested as well.
bool parseSize(const std::string& text, int64_t& out, std::string& err) {
  // A decimal integer with one optional sign, nothing else.
  const bool plus = text.rfind('+', 0) == 0;
  const char* end = text.data() + text.size();
  // from_chars accepts a minus but no plus, so a leading plus is stepped over by adding the bool
  // to the pointer. That alone would let "+-5" through as -5, hence the extra test for "+-" below.
  const auto [stop, ec] = std::from_chars(text.data() + plus, end, out);
  if (stop != end || ec == std::errc::invalid_argument || text.rfind("+-", 0) == 0) {
    err = fmt::format("parsing \"{}\": invalid syntax", text);
    return false;
  }
  // Tested after the syntax check: an overlong run of digits is consumed to its end, so it gets
  // here, while the same digits followed by a letter are reported as invalid syntax.
  if (ec == std::errc::result_out_of_range) {
    err = fmt::format("parsing \"{}\": value out of range", text);
    return false;
  }
  return true;
}

// A known map of strings; a null map reads as empty. Null elements are refused.
bool readStringMap(const host::Value& v, const char* name, std::map<std::string, std::string>& out,
                   host::Diagnostics& diags) {
  // Cleared before the null check, so a null map leaves an empty result rather than what the
  // caller had in it. After a failure `out` may hold the entries copied before the bad one.
  out.clear();
  if (v.isNull()) return true;
  if (v.isUnknown()) {
    diags.addAttributeError(host::Path{}.attr(name), "Value Conversion Error",
                            fmt::format("Received unknown value for {}, however a known map is required.", name));
    return false;
  }
  for (const auto& [k, e] : v.entries()) {
    // An unknown element is refused along with a null one; the error carries the key, so it points
    // at the one entry and not at the whole map.
    if (e.isNullOrUnknown()) {
      diags.addAttributeError(host::Path{}.attr(name).key(k), "Value Conversion Error",
                              fmt::format("The value of {}[\"{}\"] must be a known string, not null.", name, k));
      return false;
    }
    out.emplace(k, e.asString());
  }
  return true;
}

// Turns an unknown map into a typed null, since Terraform does not accept unknown values in the
// state after an apply. A known map passes through unchanged.
host::Value stringMapOrNull(const host::Value& v) {
  if (v.isNullOrUnknown()) return host::Value::null(host::Type::map(host::Type::string()));
  return v;
}

// A member of project_settings: a string that replaces the deployment when
// it changes.
host::AttrBuilder setting(std::string name, std::string description, host::String ProjectSettings::*member) {
  // Returns the builder rather than a finished attribute, so that a caller can chain more onto it,
  // as `framework` does with its validator.
  return attr::string(std::move(name), Mode::Optional)
      .describe(std::move(description))
      .modify(planmod::requiresReplace())
      .bind(member);
}

// The first file whose path ends with ".korvex/output/builds.json".
std::optional<std::string> getPrebuiltBuildsFile(const std::vector<client::DeploymentFile>& files) {
  // Matched as a suffix because the paths are still local ones with any directory in front, such
  // as "app/.korvex/output/builds.json". The path is returned whole, since validatePrebuiltBuilds
  // and modifyPlan open the file by it.
  static const std::string suffix = ".korvex/output/builds.json";
  for (const client::DeploymentFile& f : files)
    if (f.File.ends_with(suffix)) return f.File;
  return std::nullopt;
}

// What the answer alone says of a deployment, as the data source has it:
// a production one when the answer says so and `production` allows it.
Deployment deploymentFromAnswer(const client::DeploymentResponse& r, bool production = true) {
  Deployment m;
  host::ValueList domains;
  for (const std::string& a : r.Aliases) domains.push_back(host::Value::string(a));
  // A deployment without aliases gets an empty list, not a null one.
  m.Domains = host::Value::list(host::Type::string(), std::move(domains));
  m.ID = r.ID;
  // An absent target reads as false, never as null. `production` can only turn the value off: with
  // a target of "production" and `production` false the result is false, and with another target
  // it is false whatever the argument.
  m.Production = r.Target.has_value() && *r.Target == "production" && production;
  m.ProjectID = r.ProjectID;
  m.TeamID = teamIDValue(r.TeamID);
  m.URL = r.URL;
  m.Ref = host::stringOrNull(r.GitSource.Ref);
  return m;
}

// The fields of a deployment's log records.
host::LogFields deploymentFields(const Deployment& m) {
  return {{"team_id", m.TeamID.get()}, {"project_id", m.ID.get()}};
}

}  // namespace

// ---------------------------------------------------------------- helpers

bool getFiles(const std::map<std::string, std::string>& files, DeploymentFiles& out, std::string& err) {
  // The map is walked in path order, so `list` is sorted by local path. Parsing stops at the first
  // bad entry, and `out` then holds the entries before it; callers must not use it after a false
  // result.
  out = DeploymentFiles{};
  for (const auto& [path, entry] : files) {
    const auto parts = file::splitEntry(entry);
    if (!parts) {
      err = "expected file to have format `filename: size~sha`, but could not parse";
      return false;
    }
    // An entry such as "120~ab12" splits into the size text "120" and the digest "ab12". The size
    // starts at 0 and is filled in by parseSize.
    client::DeploymentFile f{path, parts->second, 0};
    std::string why;
    if (!parseSize(parts->first, f.Size, why)) {
      err = "unable to parse file size: " + why;
      return false;
    }
    out.list.push_back(f);
    // Two paths with the same content share a digest: `list` keeps both, while here the later path
    // replaces the earlier. Either will do for an upload, which needs just one local file with
    // that content.
    out.byDigest[f.Sha] = f;
  }
  return true;
}

// An empty string becomes "/", and normaliseFilename depends on that when there is no prefix.
std::string withSlashAtEndIfNeeded(const std::string& s) {
  if (!s.empty() && s.back() == '/') return s;
  return s + "/";
}

// Gives the path a file has inside the deployment. With the prefix "./site", the path
// "site/img/a.png" is compared against "site"; the character at index 4 is a slash, so the rest
// from index 5, "img/a.png", is returned. A path outside the prefix comes back with its slashes
// converted but otherwise as given.
std::string normaliseFilename(const std::string& path, const host::String& pathPrefix) {
  std::string p = path;
  std::ranges::replace(p, '\\', '/');
  // Without a known prefix one leading "../" is dropped, and just one: "../a/b" becomes "a/b", but
  // "../../a" becomes "../a". A prefix that is set to the empty string does not take this way out.
  if (!pathPrefix.isKnown() && p.rfind("../", 0) == 0) return p.substr(3);
  std::string prefix = pathPrefix.isKnown() ? pathPrefix.get() : "";
  std::ranges::replace(prefix, '\\', '/');
  if (!prefix.empty()) {
    // Compared as cleaned paths: "./site" is the directory the data source
    // lists as "site/...", "site//" the one it lists as "site/...".
    const std::string cleanP = file::cleanPath(p);
    // Cleaning can yield "." or "/", which need their own cases below: a cleaned relative path has
    // no "./" in front, and after "/" there is no second slash for the general case to find.
    const std::string cleanPrefix = file::cleanPath(prefix);
    std::string rest;
    if (cleanPrefix == ".") {
      // The prefix "." covers relative paths that stay below the current directory. Absolute paths
      // and those that climb out through ".." leave `rest` empty and are returned uncut.
      if (!file::isAbsPath(cleanP) && cleanP != ".." && cleanP.rfind("../", 0) != 0) rest = cleanP;
    } else if (cleanPrefix == "/") {
      if (file::isAbsPath(cleanP)) rest = cleanP.substr(1);
    } else if (cleanP.size() > cleanPrefix.size() && cleanP.compare(0, cleanPrefix.size(), cleanPrefix) == 0 &&
               cleanP[cleanPrefix.size()] == '/') {
      // The slash demanded after the prefix keeps "site" from matching "sitemap/a.html". The
      // length test before it keeps the index in range and excludes a path equal to the prefix.
      rest = cleanP.substr(cleanPrefix.size() + 1);
    }
    // An empty rest means the prefix did not match or nothing would remain of the name, so the
    // path is kept instead of producing a file without one.
    return rest.empty() || rest == "." ? p : rest;
  }
  // The prefix is empty whenever control gets here, so this makes it "/" and the test below strips
  // one leading slash: "/srv/a" becomes "srv/a".
  prefix = withSlashAtEndIfNeeded(prefix);
  if (p.rfind(prefix, 0) == 0) return p.substr(prefix.size());
  return p;
}

// The result has three outcomes for each setting: null is sent as an explicit JSON null, a
// non-empty string as itself, and an empty or unknown one is left out altogether.
std::map<std::string, client::json> toRequest(const std::optional<ProjectSettings>& settings) {
  std::map<std::string, client::json> out;
  out["sourceFilesOutsideRootDirectory"] = true;
  // Without settings the request still carries the sourceFilesOutsideRootDirectory flag set above.
  if (!settings) return out;
  auto put = [&](const char* key, const host::String& v) {
    if (v.isNull()) {
      out[key] = nullptr;
    } else if (v.isKnown() && !v.get().empty()) {
      out[key] = v.get();
    }
  };
  put("buildCommand", settings->BuildCommand);
  put("framework", settings->Framework);
  put("installCommand", settings->InstallCommand);
  put("outputDirectory", settings->OutputDirectory);
  put("rootDirectory", settings->RootDirectory);
  return out;
}

// Unknown members become null so that the record can be stored as state; absent settings stay
// absent rather than turning into an object full of nulls.
std::optional<ProjectSettings> fillNulls(const std::optional<ProjectSettings>& settings) {
  if (!settings) return std::nullopt;
  ProjectSettings out;
  out.BuildCommand = host::knownOrNull(settings->BuildCommand);
  out.Framework = host::knownOrNull(settings->Framework);
  out.InstallCommand = host::knownOrNull(settings->InstallCommand);
  out.OutputDirectory = host::knownOrNull(settings->OutputDirectory);
  out.RootDirectory = host::knownOrNull(settings->RootDirectory);
  return out;
}

// Does nothing when the files hold no prebuilt output. Otherwise it opens builds.json by its local
// path, so it has to run before create() rewrites the paths to those inside the deployment.
void validatePrebuiltBuilds(host::Diagnostics& diags, const std::vector<client::DeploymentFile>& files,
                            const Deployment& plan) {
  const std::optional<std::string> path = getPrebuiltBuildsFile(files);
  if (!path) return;
  file::Result<file::Builds> builds = file::ReadBuildsJSON(*path);
  if (builds.error()) {
    diags.addError("Error reading prebuilt output",
                   "An unexpected error occurred reading the prebuilt output builds.json: " + builds.error().text());
    return;
  }
  // A null or unknown `production` counts as false here, so a caller that may still learn the
  // value later must not call this yet; modifyPlan returns early for that case.
  const bool production = plan.Production.valueOr(false);
  // Both sides are reduced to production or not: a target of "production" with `production` false
  // is refused, while any other target text passes as a preview build.
  if ((builds.value().Target == "production") != production) {
    diags.addError("Prebuilt deployment cannot be used",
                   fmt::format("The prebuilt deployment at `{}` was built with the target environment {}, but the "
                               "deployment targets environment {}",
                               *path, builds.value().Target, production ? "production" : "preview"));
  }
}

// Joins two sources: the answer gives IDs, URL, domains, ref and target, while `model`, the plan
// or the prior state, gives what is carried over from the configuration, such as files and
// environment.
Deployment convertResponseToDeployment(const client::DeploymentResponse& r, const Deployment& model) {
  // An unknown `production` lets the answer decide. A null or false one forces false even if the
  // answer names the production target, so a value the plan already fixed does not change under
  // Terraform.
  Deployment out = deploymentFromAnswer(r, model.Production.isUnknown() || model.Production.valueOr(false));
  out.Environment = stringMapOrNull(model.Environment);
  out.Files = stringMapOrNull(model.Files);
  out.PathPrefix = host::knownOrNull(model.PathPrefix);
  if (auto filled = fillNulls(host::presentWhenKnown(model.ProjectSettings))) out.ProjectSettings = *filled;
  out.DeleteOnDestroy = model.DeleteOnDestroy;
  return out;
}

// The result is read in order: a non-empty errorSummary means failure; otherwise `content` holds
// the bytes to send if it is set, and streamPath names the file to stream if it is not.
UploadSource uploadSourceFor(const std::string& localPath, const std::string& digest) {
  UploadSource out;
  auto fail = [&](std::string summary, std::string detail) {
    out.errorSummary = std::move(summary);
    out.errorDetail = std::move(detail);
    return out;
  };
  // lstat describes the link itself; a plain stat would follow it, and isLink could not be told.
  file::Result<file::FileInfo> info = file::lstatPath(localPath);
  if (info.error())
    return fail("Error checking file",
                fmt::format("Could not get info for file {}, unexpected error: {}", localPath, info.error().text()));
  out.streamPath = localPath;
  if (!info.value().isLink) return out;
  out.symlink = true;
  file::Result<std::string> target = file::readLink(localPath);
  if (target.error())
    return fail("Error reading symlink",
                fmt::format("Could not read symlink {}, unexpected error: {}", localPath, target.error().text()));
  // A prebuilt output lists a link by the digest of its target text; a
  // project directory by the digest of the file it points to.
  if (file::sha1Hex(target.value()) == digest) {
    // With the content in memory there is nothing to stream, so the path is cleared and just one
    // source remains. When the digests differ, streamPath stays set and the link is streamed by
    // its own path, still marked as a symlink.
    out.content = std::move(target.value());
    out.streamPath.clear();
  }
  return out;
}

size_t uploadConcurrency() {
  const std::optional<long> n = client::wholeNumberFromEnv("KORVEX_UPLOAD_CONCURRENCY");
  // Clamped before the cast, because a negative number would turn into a huge size_t: -3 and 0
  // give 1, 500 gives 64. Without a usable number the value is 8.
  return n ? static_cast<size_t>(std::clamp(*n, 1L, 64L)) : 8;
}

// ---------------------------------------------------------------- schemas

namespace {

// delete_on_destroy has no requiresReplace modifier, so a change of it alone arrives at update(),
// which copies just that value. Another attribute made changeable in place would need its own
// handling there.
const host::Schema& deploymentSchema() {
  static const host::Schema s = schemaOf(
      "Provides a Deployment resource: one deployment of a project from local files or a git reference. A "
      "deployment cannot change; any change but delete_on_destroy creates a new one. Terraform destroys the old "
      "deployment before it creates the new one unless the resource has `lifecycle { create_before_destroy = "
      "true }`: with it, as in the example, the new deployment is live before the old one is deleted (with "
      "delete_on_destroy) or forgotten, so a production site is never left without its deployment.",
      {
        attrs::id("The ID of the deployment.").bind(&Deployment::ID),
        attr::list("domains", host::Type::string(), Mode::Computed)
            .describe("The domains assigned to the deployment when it was created.")
            .modify(planmod::useStateForUnknown())
            .modify(planmod::requiresReplace())
            .bind(&Deployment::Domains),
        attrs::teamID("The team that owns the project. Defaults to the provider's team.").bind(&Deployment::TeamID),
        attrs::projectID("The project to deploy.").bind(&Deployment::ProjectID),
        attr::string("path_prefix", Mode::Optional)
            .describe("A prefix of the local file paths that is removed from the paths inside the deployment, "
                      "usually the path of the data source that listed the files. Prefix and paths are compared "
                      "as cleaned paths: ./site, site and site/ remove the same prefix.")
            .modify(planmod::requiresReplace())
            .bind(&Deployment::PathPrefix),
        attr::string("url", Mode::Computed)
            .describe("The unique URL of the deployment.")
            .modify(planmod::useStateForUnknown())
            .bind(&Deployment::URL),
        attr::boolean("production", Mode::OptionalComputed)
            .describe("Whether this is a production deployment, which receives the production domains. Unset "
                      "for a prebuilt output, it follows the target the output was built for.")
            .modify(planmod::useStateForUnknown())
            .modify(planmod::requiresReplace())
            .bind(&Deployment::Production),
        attr::map("files", host::Type::string(), Mode::Optional)
            .describe("The files to deploy: local path to \"size~sha\", as the korvex_file, "
                      "korvex_project_directory and korvex_prebuilt_project data sources give them.")
            .validate(validate::sizeAtLeast(1))
            .modify(planmod::requiresReplace())
            .bind(&Deployment::Files),
        attr::string("ref", Mode::Optional)
            .describe("The branch or commit of the project's linked git repository to deploy.")
            .modify(planmod::requiresReplace())
            .bind(&Deployment::Ref),
        attr::map("environment", host::Type::string(), Mode::Optional)
            .describe("Environment variables of this deployment only.")
            .sensitive()
            .modify(planmod::requiresReplace())
            .bind(&Deployment::Environment),
        attr::single("project_settings",
                     {
                         setting("build_command", "The build command.", &ProjectSettings::BuildCommand),
                         setting("framework", "The framework preset.", &ProjectSettings::Framework)
                             .validate(validatorFramework()),
                         setting("install_command", "The install command.", &ProjectSettings::InstallCommand),
                         setting("output_directory", "The directory of the build output.",
                                 &ProjectSettings::OutputDirectory),
                         setting("root_directory", "The directory of the sources inside the upload.",
                                 &ProjectSettings::RootDirectory),
                     },
                     Mode::Optional)
            .describe("Build settings of this deployment that override the project's.")
            .modify(planmod::requiresReplace())
            .bind(&Deployment::ProjectSettings),
        attr::boolean("delete_on_destroy", Mode::Optional)
            .describe("Delete the deployment on the platform when the resource is destroyed; otherwise it stays.")
            .bind(&Deployment::DeleteOnDestroy),
      });
  return s;
}

// Binds to the same Deployment members as the resource schema, which lets readDeployment serve
// both. `id` is an input that the read overwrites: given a URL, the record ends up with the ID
// from the answer.
const host::Schema& deploymentDataSourceSchema() {
  static const host::Schema s = schemaOf("Provides information about an existing deployment, by its ID or its URL.", {
      attr::string("id", Mode::Required)
          .describe("The ID or the URL of the deployment to read; after the read, the deployment's ID.")
          .bind(&Deployment::ID),
      attrs::dataSourceTeamID("The team of the deployment. Defaults to the provider's team.")
          .bind(&Deployment::TeamID),
      attr::string("project_id", Mode::Computed).describe("The project the deployment belongs to.")
          .bind(&Deployment::ProjectID),
      attr::string("url", Mode::Computed).describe("The unique URL of the deployment.")
          .bind(&Deployment::URL),
      attr::boolean("production", Mode::Computed).describe("Whether this is a production deployment.")
          .bind(&Deployment::Production),
      attr::list("domains", host::Type::string(), Mode::Computed)
          .describe("The domains assigned to the deployment.")
          .bind(&Deployment::Domains),
      attr::string("ref", Mode::Computed).describe("The branch or commit the deployment was built from.")
          .bind(&Deployment::Ref),
  });
  return s;
}

// ---------------------------------------------------------------- resource and data source

// Reads the deployment `at` names (its ID, or for the data source its ID or
// URL, in its team) into the state, converted by `convert`; logged with the
// deployment's fields.
template <class Convert>
void readDeployment(host::Context& ctx, client::Client& c, host::StateResponse& resp, const Deployment& at,
                    OnNotFound notFound, Convert&& convert) {
  // `at` supplies just the lookup key and the team; what the state receives is up to `convert`.
  // The resource passes one that merges in its prior state, the data source one that uses the
  // answer alone.
  client::Result<client::DeploymentResponse> out = client::GetDeployment(c, ctx, at.ID.get(), at.TeamID.get());
  setStateFrom(
      ctx, resp, out, notFound,
      {"Error reading deployment", fmt::format("Could not get deployment {} {}", at.TeamID.get(), at.ID.get()),
       "read deployment"},
      convert, deploymentFields);
}

// The overloads that take host requests decode plan and state, then call the ones that take a
// Deployment, where the work is done. validateConfig and modifyPlan catch early what they can;
// create() repeats the prebuilt check, because values unknown during planning are known by then.
class DeploymentResource : public ModelResource<Deployment> {
 public:
  DeploymentResource() : ModelResource("_deployment", deploymentSchema, false) {}

  void validateConfig(host::Context&, const host::Value& config, host::Diagnostics& diags) override {
    Deployment m;
    if (!host::readObject(deploymentSchema().block, config, m, diags)) return;
    // Equal null states mean that both are missing or both are given. An unknown value is not
    // null, so a `ref` taken from another resource counts as given.
    if (m.Ref.isNull() == m.Files.isNull())
      diags.addError("Deployment Invalid",
                     m.Ref.isNull() ? "A Deployment must have either `ref` or `files` specified"
                                    : "A Deployment cannot have both `ref` and `files` specified");
  }

  // A new deployment of a prebuilt output: an unset `production` follows the
  // target the output was built for, and a `production` that disagrees with
  // it is refused now rather than after the plan was applied.
  void modifyPlan(host::Context&, const host::ModifyPlanRequest& req, host::ModifyPlanResponse& resp) override {
    // Terraform sends a null plan for a destroy, and a non-null state means the deployment already
    // exists; neither case has a target to choose.
    if (resp.plan.isNull() || !req.state.isNull()) return;
    const host::Value* files = resp.plan.attr("files");
    if (!files || !files->isKnown()) return;
    std::vector<client::DeploymentFile> list;
    // The digest and size stay blank because the checks below look at the path alone.
    for (const auto& [path, entry] : files->entries()) list.push_back(client::DeploymentFile{path, "", 0});
    const std::optional<std::string> buildsPath = getPrebuiltBuildsFile(list);
    if (!buildsPath) return;
    Deployment plan;
    if (!resp.getPlan(plan)) return;
    const host::Value* configured = req.config.attr("production");
    // Tells a `production` left out of the configuration from one whose value is not known yet.
    // The plan shows both as unknown, but just the first may be filled in from the build.
    const bool unset = configured && configured->isNull();
    if (plan.Production.isUnknown() && unset) {
      file::Result<file::Builds> builds = file::ReadBuildsJSON(*buildsPath);
      // A failed read is passed over here: `production` stays unknown, and validatePrebuiltBuilds
      // below reads the file again and reports the error.
      if (builds.ok()) {
        plan.Production = builds.value().Target == "production";
        // The value goes into both the decoded copy, which is checked below, and the response,
        // which is what Terraform shows and later applies.
        resp.plan = resp.plan.withAttr("production", host::Value::boolean(plan.Production.get()));
      }
    }
    if (plan.Production.isUnknown() && !unset) return;  // configured from a value known only later
    // Reports an unreadable builds.json too.
    validatePrebuiltBuilds(resp.diags, list, plan);
  }

  // A plan that does not fit the record is also reported in the type's words.
  void create(host::Context& ctx, const host::CreateRequest& req, host::StateResponse& resp) override {
    Deployment plan;
    if (readPlan(req.plan, plan, resp.diags)) create(ctx, plan, resp);
  }
  void update(host::Context& ctx, const host::UpdateRequest& req, host::StateResponse& resp) override {
    Deployment plan, state;
    // The state is decoded only if the plan was, and update() runs only if both succeeded.
    if (readPlan(req.plan, plan, resp.diags) && req.state.get(state, resp.diags)) update(ctx, plan, state, resp);
  }

  // Everything local is checked before the platform is asked for anything. The first create call
  // also serves to learn which contents are missing; after their upload the same request is sent
  // again.
  void create(host::Context& ctx, Deployment& plan, host::StateResponse& resp) override {
    std::map<std::string, std::string> fileMap;
    // A deployment from a git reference has null files, which give an empty map here and an empty
    // list below.
    if (!readStringMap(plan.Files, "files", fileMap, resp.diags)) return;
    DeploymentFiles files;
    std::string parseErr;
    if (!getFiles(fileMap, files, parseErr)) {
      resp.diags.addError("Error creating deployment", "Could not parse files, unexpected error: " + parseErr);
      return;
    }
    validatePrebuiltBuilds(resp.diags, files.list, plan);
    if (resp.diags.hasError()) return;

    client::CreateDeploymentRequest request;
    if (plan.Environment.isKnown()) {
      for (const auto& [k, v] : plan.Environment.entries())
        if (v.isKnown()) request.Environment.emplace(k, v.asString());
    } else if (plan.Environment.isUnknown()) {
      // An unknown map makes readStringMap fail, so it is called for its error message and the map
      // it would fill is not used.
      std::map<std::string, std::string> ignored;
      if (!readStringMap(plan.Environment, "environment", ignored, resp.diags)) return;
    }
    // The target is set just for production; a preview deployment leaves it unset.
    if (plan.Production.valueOr(false)) request.Target = "production";
    // Renames the entries of `list` only. byDigest holds its own copies with the local paths,
    // which upload() needs to open the files.
    for (client::DeploymentFile& f : files.list) f.File = normaliseFilename(f.File, plan.PathPrefix);
    request.Files = files.list;
    request.ProjectID = plan.ProjectID.get();
    request.ProjectSettings = toRequest(host::presentWhenKnown(plan.ProjectSettings));
    request.Ref = plan.Ref.get();

    const std::string teamID = plan.TeamID.get();
    // Done before the create call, so that a missing project ends here with nothing uploaded.
    if (!projectFound(ctx, client(), plan.ProjectID.get(), teamID, "Error creating deployment", resp.diags)) return;

    client::CreateDeploymentResult out = client::CreateDeployment(client(), ctx, request, teamID);
    if (out.missingFiles) {
      if (!upload(ctx, out.missingFiles->Missing, files, plan, teamID, resp.diags)) return;
      out = client::CreateDeployment(client(), ctx, request, teamID);
    }
    if (out.error()) {
      // A deployment the platform created but that was not seen live (its
      // polls failed or the operation was cancelled while it was building),
      // or whose build failed, is kept in state with the error, so that
      // Terraform marks it tainted and the next apply replaces it (deleting
      // it with delete_on_destroy) instead of leaving it orphaned.
      const bool keep = out.deployment && !out.deployment->ID.empty();
      std::string detail = "Could not create deployment, unexpected error: " + out.error().text();
      if (keep)
        detail += fmt::format(". The deployment {} was created and is kept in state as tainted; the next apply "
                              "replaces it",
                              out.deployment->ID);
      resp.diags.addError("Error creating deployment", detail);
      // With a deployment to keep, control goes on after the error was added, so the response
      // carries both the error and a state.
      if (!keep) return;
    }

    Deployment result = convertResponseToDeployment(*out.deployment, plan);
    ctx.log().log(out.error() ? host::LogLevel::Warn : host::LogLevel::Info,
                  out.error() ? "created deployment not seen live" : "created deployment", deploymentFields(result));
    resp.setState(result);
  }

  void read(host::Context& ctx, Deployment& state, host::StateResponse& resp) override {
    // The prior state serves as lookup key and as model, so files, environment and settings
    // survive a refresh. A deployment that is gone is dropped from the state, and Terraform then
    // plans a new one.
    readDeployment(ctx, client(), resp, state, OnNotFound::RemoveState,
                   [&](const client::DeploymentResponse& r) { return convertResponseToDeployment(r, state); });
  }

  void update(host::Context&, Deployment& plan, const Deployment& state, host::StateResponse& resp) override {
    // Starts from the prior state rather than the plan, so the ID, URL and other recorded values
    // stay as they were. Nothing is sent to the platform.
    Deployment next = state;
    next.DeleteOnDestroy = plan.DeleteOnDestroy;
    resp.setState(next);
  }

  void remove(host::Context& ctx, const Deployment& state, host::StateResponse& resp) override {
    // A null counts as false: without an explicit true no request is made, and just the state
    // entry goes away.
    if (!state.DeleteOnDestroy.valueOr(false)) return;
    client::Result<client::DeleteDeploymentResponse> out =
        client::DeleteDeployment(client(), ctx, state.ID.get(), state.TeamID.get());
    // Already gone (deleted elsewhere, or a tainted one the platform
    // dropped): nothing is left to delete.
    if (out.error().isNotFound())
      ctx.log().info("deployment already deleted", {{"deployment_id", state.ID.get()}});
    else
      deleteDone(ctx, resp.diags, out.error(),
                 {"Error deleting deployment", fmt::format("Could not delete deployment {}", state.URL.get()),
                  "deleted deployment"},
                 {{"deployment_id", out.ok() ? out.value().UID : ""}});
  }

 private:
  static bool readPlan(const host::ObjectValue& p, Deployment& plan, host::Diagnostics& diags) {
    if (p.get(plan, diags)) return true;
    diags.addError("Error getting deployment plan", "Error getting deployment plan");
    return false;
  }

  // Uploads each missing digest once, up to uploadConcurrency() at a time,
  // taken in the platform's order. The first failure is the one reported;
  // no upload starts after it and streams in flight are ended.
  bool upload(host::Context& ctx, const std::vector<std::string>& missing, const DeploymentFiles& files,
              const Deployment& plan, const std::string& teamID, host::Diagnostics& diags) {
    // The set finds repeats and the vector keeps the order: b, a, b becomes b, a.
    std::vector<std::string> todo;
    std::set<std::string> seen;
    for (const std::string& digest : missing)
      if (seen.insert(digest).second) todo.push_back(digest);
    ctx.log().debug("files missing on the platform", {{"count", todo.size()}});
    if (todo.empty()) return true;

    // Each worker takes the next index with fetch_add, so no two get the same digest. An index
    // past the end tells a worker to finish.
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::optional<std::pair<std::string, std::string>> firstError;
    // Called from several threads, so the lock guards firstError. Streams that end because `stop`
    // was set may report failures too; those come later and do not replace the first.
    auto fail = [&](std::string summary, std::string detail) {
      std::lock_guard<std::mutex> lock(mu);
      if (!firstError) firstError.emplace(std::move(summary), std::move(detail));
      stop = true;
    };
    auto work = [&] {
      while (!stop.load()) {
        const size_t i = next.fetch_add(1);
        if (i >= todo.size()) return;
        uploadOne(ctx, todo[i], files, plan, teamID, stop, fail);
      }
    };
    // No more threads than digests: 3 digests with a limit of 8 use 3. The workers refer to locals
    // of this function, and firstError is read below without the lock, so this call must not
    // return before they have finished.
    file::runOnThreads(std::min(uploadConcurrency(), todo.size()), work);
    if (!firstError) return true;
    diags.addError(firstError->first, firstError->second);
    return false;
  }

  template <class Fail>
  void uploadOne(host::Context& ctx, const std::string& digest, const DeploymentFiles& files, const Deployment& plan,
                 const std::string& teamID, const std::atomic<bool>& stop, Fail& fail) {
    auto it = files.byDigest.find(digest);
    // A digest that is not in the plan gives an empty record, and its empty path goes on to
    // uploadSourceFor.
    const client::DeploymentFile local = it == files.byDigest.end() ? client::DeploymentFile{} : it->second;
    const std::string& localPath = local.File;
    UploadSource source = uploadSourceFor(localPath, digest);
    if (!source.errorSummary.empty()) return fail(source.errorSummary, source.errorDetail);
    auto uploadFailed = [&](const std::string& why) {
      fail(source.symlink ? "Error uploading symlink file" : "Error uploading deployment file",
           fmt::format("Could not upload {} {}, unexpected error: {}", source.symlink ? "symlink" : "deployment file",
                       localPath, why));
    };

    // Uses the same path rule and prefix as create(), so the uploaded file has the name the
    // deployment request lists.
    client::CreateFileRequest fr{normaliseFilename(localPath, plan.PathPrefix), digest, "", teamID};
    // Declared outside the branch below because fr.Body points into it and it must live until
    // CreateFile returns.
    std::optional<StreamedFile> stream;
    if (source.content) {
      fr.Content = std::move(*source.content);
    } else {
      // Gets the planned digest and size to hold the file against, and `stop` so that a failure in
      // another worker can end this stream midway.
      stream.emplace(source.streamPath, digest, local.Size, source.symlink, &stop);
      switch (stream->open()) {
        case StreamedFile::Check::Ok:
          break;
        case StreamedFile::Check::Unreadable:
          return fail("Error reading file",
                      fmt::format("Could not read file {}, unexpected error: {}", localPath, stream->failure()));
        case StreamedFile::Check::Changed:
          return uploadFailed(stream->failure());
      }
      fr.Body = &*stream;
    }
    // The flag may have been set since the worker loop tested it; without this second look an
    // upload could still start after the first failure.
    if (stop.load()) return;  // another upload failed meanwhile
    client::Error e = client::CreateFile(client(), ctx, fr);
    if (!e) return;
    // A failure recorded by the stream takes precedence over the client's error, which may just
    // show that the body broke off. Contents sent from memory have no stream, so the client's text
    // is used.
    const std::string refused = stream ? stream->failure() : "";
    uploadFailed(refused.empty() ? e.text() : refused);
  }
};

// Converts with deploymentFromAnswer alone, whose `production` argument defaults to true, so the
// answer's target decides. There is no plan or prior state to merge in.
class DeploymentDataSource : public ModelDataSource<Deployment> {
 public:
  DeploymentDataSource() : ModelDataSource("_deployment", deploymentDataSourceSchema) {}

  // A missing deployment is reported like any other failure: a data source
  // without a result would only make Terraform call the provider broken.
  void read(host::Context& ctx, Deployment& config, host::StateResponse& resp) override {
    readDeployment(ctx, client(), resp, config, OnNotFound::Report,
                   [](const client::DeploymentResponse& r) { return deploymentFromAnswer(r); });
  }
};

}  // namespace

// The classes are in an unnamed namespace, so other source files create them through this function
// and the next.
std::unique_ptr<host::Resource> newDeploymentResource() { return std::make_unique<DeploymentResource>(); }

std::unique_ptr<host::DataSource> newDeploymentDataSource() { return std::make_unique<DeploymentDataSource>(); }

}  // namespace korvex
