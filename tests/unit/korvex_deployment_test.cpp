// Deployments: request records, the answer's failure states, the file map
// helpers, the upload contents of links, the prebuilt checks, and the
// creation call with its polling against the local platform.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "client/deployments/alias.h"
#include "client/deployments/deployment.h"
#include "client/deployments/file.h"
#include "file/hash.h"
#include "korvex/deployments/deployment.h"
#include "support/json_decode.h"

// POSIX leaves it to the program to declare environ. LocalPlatform copies it to build the child's
// environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using client::json;

// Used by the clients under test and by the control calls alike.
constexpr const char* kToken = "abcdefghijklmnopqrstuvwx";

json parse(const std::string& s) { return json::parse(s); }

// Owns one new directory and removes it with everything in it at the end of the scope. Pass it by
// reference: a copy's destructor would delete the directory under the original.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/korvex-deploy-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    path_ = d ? d : "";
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  // Returns a plain string, so the result can be joined into expected messages. "/" binds tighter
  // than "+", so "(" + d / "gone.js" + ")" needs no extra parentheses.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  // Creates missing parent directories and replaces a file that is already there. The stream is a
  // temporary, closed at the end of its statement, so the bytes are in the file before the path is
  // returned.
  std::string write(const std::string& rel, const std::string& content) const {
    fs::create_directories(fs::path(path_ + "/" + rel).parent_path());
    std::ofstream(path_ + "/" + rel, std::ios::binary) << content;
    return path_ + "/" + rel;
  }
  // The target is stored exactly as given and need not exist, so tests can make dangling links. A
  // relative target is resolved from the link's own directory, not from the root of the TempDir.
  std::string link(const std::string& target, const std::string& rel) const {
    fs::create_directories(fs::path(path_ + "/" + rel).parent_path());
    EXPECT_EQ(::symlink(target.c_str(), (path_ + "/" + rel).c_str()), 0);
    return path_ + "/" + rel;
  }

 private:
  std::string path_;
};

// The diagnostics a check adds, read as (summary, detail) pairs.
class Errors : public host::Diagnostics {
 public:
  struct Pairs {
    const host::Diagnostics& all;
    bool empty() const { return all.items().empty(); }
    size_t size() const { return all.items().size(); }
    std::pair<std::string, std::string> operator[](size_t i) const {
      return {all.items()[i].summary, all.items()[i].detail};
    }
  };
  // This member hides the base class's items() function, so Pairs reads it through a reference to
  // the base. The reference is bound to this object; a copied Errors would go on reading the
  // original's diagnostics, so hand it on by reference.
  const Pairs items{*this};
};

// ---------------------------------------------------------------- records

TEST(DeploymentRecords, CreateRequestShape) {
  client::CreateDeploymentRequest r;
  r.ProjectID = "prj_1";
  r.Name = "prj_1";
  r.Files = {{"index.html", "abc", 3}};
  // Without settings the request still carries an object, holding just
  // sourceFilesOutsideRootDirectory.
  r.ProjectSettings = korvex::toRequest(std::nullopt);
  const std::string text = client::toJSON(r);
  // Field order of the body, "build" always present and empty maps left out.
  EXPECT_EQ(text,
            R"({"files":[{"file":"index.html","sha":"abc","size":3}],"build":{},"project":"prj_1",)"
            R"("projectSettings":{"sourceFilesOutsideRootDirectory":true},"name":"prj_1"})");

  // A git deployment: no files, a gitSource; a gitlab source carries a number.
  client::CreateDeploymentRequest g;
  g.Name = "p";
  // Filled by position; empty strings and a zero project number are left out of the JSON. So this
  // one sends type, projectId and ref, and the github one below sends type, org, repo and ref.
  g.GitSource = client::gitSource{"gitlab", "", "", 4711, "", "", "main"};
  g.Ref = "main";
  json body = parse(client::toJSON(g));
  EXPECT_FALSE(body.contains("files"));
  // Ref is not a field of the body: the reference travels only inside gitSource.
  EXPECT_FALSE(body.contains("ref"));
  EXPECT_EQ(body.at("gitSource"), parse(R"({"type":"gitlab","projectId":4711,"ref":"main"})"));
  EXPECT_TRUE(body.at("projectSettings").is_object());
  g.GitSource = client::gitSource{"github", "acme", "site", 0, "", "", "v1"};
  EXPECT_EQ(parse(client::toJSON(g)).at("gitSource"), parse(R"({"type":"github","org":"acme","repo":"site","ref":"v1"})"));

  // Environment values are sent, but never logged.
  r.Environment = {{"API_KEY", "very-secret-value"}};
  // The same values go out twice, at the top level and under "build". The log text is searched as
  // a whole, so a value left readable in either place fails the test.
  r.Build.Environment = r.Environment;
  body = parse(client::toJSON(r));
  EXPECT_EQ(body.at("env").at("API_KEY"), "very-secret-value");
  EXPECT_EQ(body.at("build").at("env").at("API_KEY"), "very-secret-value");
  EXPECT_EQ(client::toLogJSON(r).find("very-secret-value"), std::string::npos);
}

TEST(DeploymentRecords, ProjectSettingsRequest) {
  using korvex::ProjectSettings;
  EXPECT_EQ(json(korvex::toRequest(std::nullopt)), parse(R"({"sourceFilesOutsideRootDirectory":true})"));
  // Every member null: all five keys as null.
  EXPECT_EQ(json(korvex::toRequest(ProjectSettings{})),
            parse(R"({"sourceFilesOutsideRootDirectory":true,"buildCommand":null,"framework":null,)"
                  R"("installCommand":null,"outputDirectory":null,"rootDirectory":null})"));
  // Three cases differ here: a null member is sent as null, while an empty or an unknown one is
  // left out of the body altogether.
  ProjectSettings s;
  s.BuildCommand = std::string("npm run build");
  s.Framework = std::string("");  // empty: left out
  s.InstallCommand = host::String::unknown();
  s.OutputDirectory = std::string("dist");
  s.RootDirectory = std::string("app");  // sent like its siblings
  EXPECT_EQ(json(korvex::toRequest(s)),
            parse(R"({"sourceFilesOutsideRootDirectory":true,"buildCommand":"npm run build","outputDirectory":"dist",)"
                  R"("rootDirectory":"app"})"));
  s.RootDirectory = std::string("");  // empty: left out, as for the others
  EXPECT_EQ(json(korvex::toRequest(s)).count("rootDirectory"), 0u);
  // fillNulls turns unknown members into null and keeps the known ones; settings that are absent
  // stay absent.
  auto filled = korvex::fillNulls(s);
  ASSERT_TRUE(filled.has_value());
  EXPECT_TRUE(filled->InstallCommand.isNull());
  EXPECT_EQ(filled->OutputDirectory.get(), "dist");
  EXPECT_FALSE(korvex::fillNulls(std::nullopt).has_value());
}

TEST(DeploymentRecords, FailureStates) {
  // Goes through the JSON decoder, so the cases also cover how absent and null fields are read.
  auto answer = [](const std::string& text) {
    client::DeploymentResponse d;
    std::string err;
    EXPECT_TRUE(testing_support::fromJSON(text, d, err)) << err;
    return d;
  };
  const std::string base = R"("id":"dpl_abc","creator":{"username":"ann"})";
  struct Case {
    std::string fields;
    bool complete;
    std::string error;
  };
  // The order of the checks matters: a canceled or failed build with failed checks reports the
  // cancellation or the build error, not the checks. READY alone is not success either, as failed
  // checks still give an error. The one complete case has aliasAssigned true and a null
  // aliasError. The URLs are built from the creator "ann", the project "prj" and the ID without
  // its "dpl_".
  const std::vector<Case> cases = {
      {R"("readyState":"BUILDING")", false, ""},
      {R"("readyState":"CANCELED","checksConclusion":"failed")", false, "deployment canceled"},
      {R"("readyState":"ERROR","errorCode":"E1","errorMessage":"broke","checksConclusion":"failed")", false,
       "E1 - broke. Visit https://korvex.com/ann/prj/abc for more information"},
      {R"("readyState":"READY","checksConclusion":"failed")", false,
       "deployment checks have failed. Visit https://korvex.com/ann/prj/abc for more information"},
      {R"("aliasAssigned":true,"aliasError":{"code":"A","message":"no alias"})", false,
       "A - no alias. Visit https://korvex.com/ann/prj/abc for more information"},
      {R"("aliasAssigned":true,"aliasError":null)", true, ""},
  };
  for (const Case& c : cases) {
    client::DeploymentResponse d = answer("{" + base + "," + c.fields + "}");
    EXPECT_EQ(d.IsComplete(), c.complete) << c.fields;
    EXPECT_EQ(d.CheckForError("prj").text(), c.error) << c.fields;
  }
  client::DeploymentResponse d;
  d.Creator.Username = "u";
  // The prefix is removed only at the start of the ID, and only once: "xdpl_1" stays whole and
  // "dpl_dpl_1" becomes "dpl_1".
  d.ID = "xdpl_1";
  EXPECT_EQ(d.DeploymentLogsURL("p"), "https://korvex.com/u/p/xdpl_1");
  d.ID = "dpl_dpl_1";
  EXPECT_EQ(d.DeploymentLogsURL("p"), "https://korvex.com/u/p/dpl_1");
}

TEST(DeploymentRecords, PollIntervalHasAFloor) {
  // Values from 0 to 99 are raised to 100, and up to 600000 they are taken as they are. Anything
  // larger, negative, empty or with trailing text falls back to the default of 5000.
  const std::pair<const char*, long> cases[] = {
      {"0", 100}, {"99", 100}, {"100", 100}, {"250", 250}, {"600000", 600000},
      {"600001", 5000}, {"-1", 5000}, {"10ms", 5000}, {"", 5000},
  };
  for (const auto& [value, want] : cases) {
    ::setenv("KORVEX_DEPLOYMENT_POLL_INTERVAL_MS", value, 1);
    // The variable has to be read afresh on each call; a value kept from the first call would fail
    // the second case.
    EXPECT_EQ(client::deploymentPollInterval().count(), want) << value;
  }
  ::unsetenv("KORVEX_DEPLOYMENT_POLL_INTERVAL_MS");
  EXPECT_EQ(client::deploymentPollInterval().count(), 5000);
}

TEST(DeploymentHelpers, UploadConcurrencySetting) {
  // Numbers out of range are pulled to the nearest limit here, so -5 gives 1 and 1000 gives 64,
  // unlike the poll interval, where too large a number means the default. Text that is not wholly
  // a number gives the default of 8.
  const std::pair<const char*, size_t> cases[] = {
      {"1", 1}, {"3", 3}, {"0", 1}, {"-5", 1}, {"64", 64}, {"1000", 64}, {"two", 8}, {"4x", 8}, {"", 8},
  };
  for (const auto& [value, want] : cases) {
    ::setenv("KORVEX_UPLOAD_CONCURRENCY", value, 1);
    EXPECT_EQ(korvex::uploadConcurrency(), want) << value;
  }
  ::unsetenv("KORVEX_UPLOAD_CONCURRENCY");
  EXPECT_EQ(korvex::uploadConcurrency(), 8u);
}

// ---------------------------------------------------------------- helpers

TEST(DeploymentHelpers, GetFiles) {
  korvex::DeploymentFiles out;
  std::string err;
  // Each entry is "size~digest", so "12~aaa" becomes size 12 and digest "aaa". The list keeps all
  // three files in path order, while byDigest has one entry per digest, and a.html and c share
  // theirs.
  ASSERT_TRUE(korvex::getFiles({{"../site/a.html", "12~aaa"}, {"../site/b.html", "0~bbb"}, {"../site/c", "5~aaa"}},
                               out, err))
      << err;
  ASSERT_EQ(out.list.size(), 3u);
  EXPECT_EQ(out.list[0].Size, 12);
  EXPECT_EQ(out.list[1].Sha, "bbb");
  EXPECT_EQ(out.byDigest.at("aaa").File, "../site/c");  // a later file with the same digest wins

  // Exactly one "~" is required, so none and two fail alike, before the size is looked at. The
  // last size is all digits but too large for a 64-bit integer, and gets a message of its own.
  const std::pair<const char*, const char*> bad[] = {
      {"12aaa", "expected file to have format `filename: size~sha`, but could not parse"},
      {"1~2~aaa", "expected file to have format `filename: size~sha`, but could not parse"},
      {"x~aaa", "unable to parse file size: parsing \"x\": invalid syntax"},
      {"~aaa", "unable to parse file size: parsing \"\": invalid syntax"},
      {"99999999999999999999~a", "unable to parse file size: parsing \"99999999999999999999\": value out of range"},
  };
  for (const auto& [entry, want] : bad) {
    EXPECT_FALSE(korvex::getFiles({{"f", entry}}, out, err)) << entry;
    // An exact match, so each failure has to replace the text left by the one before.
    EXPECT_EQ(err, want);
  }
}

TEST(DeploymentHelpers, NormaliseFilename) {
  const host::String none;
  struct Case {
    const char* path;
    host::String prefix;
    const char* want;
  };
  // With a null prefix one leading "../" or "/" is dropped and backslashes become slashes, so
  // "../../a" keeps its second "../". An empty prefix is different: "../" stays and only the
  // leading slash goes. Otherwise the prefix is cut off on whole path segments: "sites/x" is not
  // below "site", and "site/../x" cleans to "x", so it is not either. A path equal to the prefix
  // is kept, as nothing would be left of it.
  const Case cases[] = {
      {"../site/index.html", none, "site/index.html"},
      {"../../a", none, "../a"},
      {"/abs/x", none, "abs/x"},
      {"..\\site\\a.css", none, "site/a.css"},
      {"site/index.html", host::String("site"), "index.html"},
      {"site/index.html", host::String("site/"), "index.html"},
      {"site/index.html", host::String("site\\"), "index.html"},
      {"other/x", host::String("site"), "other/x"},
      {"../site/x", host::String(""), "../site/x"},
      {"/abs/x", host::String(""), "abs/x"},
      {"x", host::String::unknown(), "x"},
      // Prefix and path are compared cleaned: "${path.module}/site" is "./site".
      {"site/index.html", host::String("./site"), "index.html"},
      {"./site/index.html", host::String("site"), "index.html"},
      {"modules/web/site/a", host::String("modules/web/./site/"), "a"},
      {"../site/x", host::String("../site"), "x"},
      {"/abs/site/a", host::String("/abs//site/"), "a"},
      {"app/.korvex/output/b.json", host::String("./app"), ".korvex/output/b.json"},
      {"site/index.html", host::String("."), "site/index.html"},
      {"./index.html", host::String("./"), "index.html"},
      {"/abs/x", host::String("/"), "abs/x"},
      // Not below the prefix: sent as it is.
      {"sites/x", host::String("site"), "sites/x"},
      {"site/../x", host::String("site"), "site/../x"},
      {"site", host::String("site"), "site"},
      {"../x", host::String("."), "../x"},
  };
  for (const Case& c : cases) EXPECT_EQ(korvex::normaliseFilename(c.path, c.prefix), c.want) << c.path;
  EXPECT_EQ(korvex::withSlashAtEndIfNeeded(""), "/");
  EXPECT_EQ(korvex::withSlashAtEndIfNeeded("a/"), "a/");
}

TEST(DeploymentHelpers, ConvertResponse) {
  struct Case {
    host::Bool planned;
    const char* target;  // nullptr: absent
    bool want;
  };
  // The answer's target must be "production" for a true result, and a planned false overrules it.
  // An unknown plan takes what the platform answered, and an absent target counts as not
  // production.
  const Case cases[] = {
      {host::Bool::unknown(), "production", true}, {host::Bool(true), "production", true},
      {host::Bool(false), "production", false},    {host::Bool(true), nullptr, false},
      {host::Bool::unknown(), "staging", false},
  };
  for (const Case& c : cases) {
    client::DeploymentResponse r;
    r.ID = "dpl_1";
    r.URL = "u";
    if (c.target) r.Target = std::string(c.target);
    korvex::Deployment model;
    model.Production = c.planned;
    korvex::Deployment out = korvex::convertResponseToDeployment(r, model);
    EXPECT_EQ(out.Production, host::Bool(c.want)) << (c.target ? c.target : "absent");
    // None of these was set in the model, and they must come out as null, not unknown. Domains is
    // the exception: a known value with no elements.
    EXPECT_TRUE(out.TeamID.isNull());
    EXPECT_TRUE(out.Ref.isNull());
    EXPECT_TRUE(out.Files.isNull());
    EXPECT_TRUE(out.ProjectSettings.isNull());
    EXPECT_EQ(out.Domains.length(), 0u);
    EXPECT_TRUE(out.Domains.isKnown());
  }
}

TEST(DeploymentHelpers, PrebuiltBuildsTarget) {
  TempDir d;
  // Three directories, because the file must be called builds.json in each and the cases need all
  // three at once.
  const std::string prod = d.write("a/.korvex/output/builds.json", R"({"target":"production"})");
  const std::string preview = d.write("b/.korvex/output/builds.json", R"({"target":"preview"})");
  const std::string custom = d.write("c/.korvex/output/builds.json", R"({"target":"staging-env"})");
  struct Case {
    std::string builds;
    bool production;
    std::string error;  // empty: accepted
  };
  // Production and preview must match the plan in both directions. A custom target is accepted for
  // a deployment that is not production.
  const std::vector<Case> cases = {
      {prod, true, ""},
      {prod, false, "The prebuilt deployment at `" + prod +
                        "` was built with the target environment production, but the deployment targets environment "
                        "preview"},
      {preview, false, ""},
      {custom, false, ""},
      {preview, true, "The prebuilt deployment at `" + preview +
                          "` was built with the target environment preview, but the deployment targets environment "
                          "production"},
  };
  for (const Case& c : cases) {
    korvex::Deployment plan;
    plan.Production = c.production;
    Errors errs;
    // x.js is listed but never written, so the check has to pick out builds.json by its path and
    // leave other entries unopened.
    korvex::validatePrebuiltBuilds(errs, {{d / "x.js", "s", 1}, {c.builds, "s", 1}}, plan);
    if (c.error.empty()) {
      EXPECT_TRUE(errs.items.empty()) << c.builds;
    } else {
      ASSERT_EQ(errs.items.size(), 1u) << c.builds;
      EXPECT_EQ(errs.items[0].first, "Prebuilt deployment cannot be used");
      EXPECT_EQ(errs.items[0].second, c.error);
    }
  }
  Errors none;
  // Without a builds.json in the list there is nothing to compare, so no diagnostic is added.
  korvex::validatePrebuiltBuilds(none, {{d / "x.js", "s", 1}}, korvex::Deployment{});
  EXPECT_TRUE(none.items.empty());
}

// A link is uploaded with the contents that have the digest asked for: its
// target text when it was listed by that (prebuilt output), the file it
// points to when it was listed by that (project directory).
TEST(DeploymentHelpers, UploadSourceOfLinks) {
  TempDir d;
  d.write("shared/readme.txt", "shared contents");
  const std::string link = d.link("../shared/readme.txt", "site/readme.txt");
  const std::string file = d.write("site/index.html", "<h1>hi</h1>");

  // The digest is that of the link's target text, so the text itself is the upload and nothing is
  // streamed.
  auto asPrebuilt = korvex::uploadSourceFor(link, file::sha1Hex("../shared/readme.txt"));
  EXPECT_TRUE(asPrebuilt.errorSummary.empty()) << asPrebuilt.errorDetail;
  EXPECT_EQ(asPrebuilt.content, "../shared/readme.txt");
  EXPECT_TRUE(asPrebuilt.symlink);

  auto asDirectory = korvex::uploadSourceFor(link, file::sha1Hex("shared contents"));
  EXPECT_TRUE(asDirectory.errorSummary.empty()) << asDirectory.errorDetail;
  EXPECT_FALSE(asDirectory.content.has_value());
  EXPECT_EQ(asDirectory.streamPath, link);  // streamed, the link followed
  EXPECT_TRUE(asDirectory.symlink);

  // "any" is not the file's digest, yet there is no complaint: for a regular file the contents are
  // compared later, by StreamedFile.
  auto regular = korvex::uploadSourceFor(file, "any");
  EXPECT_EQ(regular.streamPath, file);
  EXPECT_FALSE(regular.symlink);

  // The empty path makes lstat fail, and it is also why the expected message has a gap before its
  // comma and after "lstat".
  auto missing = korvex::uploadSourceFor("", "abc");
  EXPECT_EQ(missing.errorSummary, "Error checking file");
  EXPECT_EQ(missing.errorDetail,
            "Could not get info for file , unexpected error: lstat : no such file or directory");
}

// Reads a body the way the transfer does, in pieces of `piece` bytes; the
// text read, or "!" and the failure.
std::string drain(client::BodySource& body, size_t piece = 4096) {
  // Rewinding first lets the same body be drained again, as a retried transfer would.
  if (!body.rewind()) return "!" + body.failure();
  std::string out, buf(piece, '\0');
  while (true) {
    const long long n = body.read(buf.data(), buf.size());
    // Text read before the failure is dropped; the caller sees only the mark and the reason.
    if (n < 0) return "!" + body.failure();
    if (n == 0) return out;
    out.append(buf.data(), static_cast<size_t>(n));
  }
}

// A streamed file gives exactly the planned bytes, again on every rewind,
// and refuses before its last byte whenever it no longer matches the plan.
TEST(DeploymentHelpers, StreamedFileChecksThePlan) {
  TempDir d;
  std::string big(200000, '\0');
  // The pattern repeats every 253 bytes. Neither 777 nor 4096 is a multiple of that, so a piece
  // lost, repeated or out of order would change the result.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 253);
  const std::string path = d.write("big.bin", big);
  const std::string digest = file::sha1Hex(big);
  const int64_t size = static_cast<int64_t>(big.size());

  korvex::StreamedFile good(path, digest, size, false);
  // open compares the size only. The digest can be checked only once the bytes have been read, so
  // Ok does not yet mean that the contents match.
  ASSERT_EQ(good.open(), korvex::StreamedFile::Check::Ok) << good.failure();
  // 200000 is not a multiple of 777, so the last read returns a short piece of 311 bytes.
  EXPECT_EQ(drain(good, 777), big);
  EXPECT_EQ(drain(good), big);  // a retry reads it again from the start

  const std::string empty = d.write("empty", "");
  // An empty file is valid when it was planned as one: the first read ends the body without an
  // error.
  korvex::StreamedFile none(empty, file::sha1Hex(""), 0, false);
  ASSERT_EQ(none.open(), korvex::StreamedFile::Check::Ok);
  EXPECT_EQ(drain(none), "");

  struct Case {
    std::string name, contents, digest;
    int64_t size;
    korvex::StreamedFile::Check atOpen;
    std::string failure;  // the end of the failure text
  };
  const std::string same = "same size, other bytes";
  // The first case is caught at open, with 5 bytes against 200000. The second has the planned
  // length and differs only in letter case, so it fails while being read. The third has no bytes
  // at all, so its very first read has to report the mismatch instead of a normal end.
  const std::vector<Case> cases = {
      {"other size", "short", digest, size, korvex::StreamedFile::Check::Changed,
       "5 bytes long, 200000 planned: the file no longer has the digest " + digest +
           "; it changed after the plan was made"},
      {"same size, other contents", same, file::sha1Hex("SAME size, other bytes"), static_cast<int64_t>(same.size()),
       korvex::StreamedFile::Check::Ok, "contents differ: the file no longer has the digest " +
                                            file::sha1Hex("SAME size, other bytes") + "; it changed after the plan was made"},
      {"empty, planned with contents", "", file::sha1Hex("x"), 0, korvex::StreamedFile::Check::Ok,
       "contents differ: the file no longer has the digest " + file::sha1Hex("x") + "; it changed after the plan was made"},
  };
  for (const Case& c : cases) {
    // All cases reuse one path; each write replaces the contents of the one before.
    const std::string p = d.write("case", c.contents);
    korvex::StreamedFile f(p, c.digest, c.size, false);
    EXPECT_EQ(f.open(), c.atOpen) << c.name;
    if (c.atOpen == korvex::StreamedFile::Check::Ok) {
      // All but the last piece may go out; the last one never does.
      std::string r = drain(f, 4);
      // rfind with position 0 matches only at the start of the text, so this asks whether the
      // drain failed. The mark is then removed to leave the bare message.
      ASSERT_EQ(r.rfind("!", 0), 0u) << c.name;
      r.erase(0, 1);
      // Only the end is compared, as the text before it varies. The size test comes first because
      // a shorter text would make the start position wrap around.
      EXPECT_TRUE(r.size() >= c.failure.size() && r.compare(r.size() - c.failure.size(), c.failure.size(), c.failure) == 0)
          << c.name << ": " << r;
    } else {
      EXPECT_TRUE(f.failure().size() >= c.failure.size() &&
                  f.failure().compare(f.failure().size() - c.failure.size(), c.failure.size(), c.failure) == 0)
          << c.name << ": " << f.failure();
    }
  }

  // Changed between the size check and the transfer: grows, or shrinks.
  korvex::StreamedFile grows(path, digest, size, false);
  ASSERT_EQ(grows.open(), korvex::StreamedFile::Check::Ok);
  // The file passed the size check at open and is four bytes longer by the time it is read.
  std::ofstream(path, std::ios::binary | std::ios::app) << "more";
  EXPECT_EQ(drain(grows).rfind("!longer than the 200000 bytes planned", 0), 0u);
  d.write("big.bin", big.substr(0, 1000));
  korvex::StreamedFile shrinks(path, digest, size, false);
  // Here the file is already cut to 1000 bytes when it is opened, so open itself reports the
  // change and no transfer starts.
  EXPECT_EQ(shrinks.open(), korvex::StreamedFile::Check::Changed);

  // A link followed to a file that changed names both sides.
  d.write("shared/x", "new");
  const std::string link = d.link("shared/x", "lnk");
  // "new" and "old" are both three bytes long, so open accepts the size and only the digest can
  // tell them apart. The last argument marks the path as a link, which selects the message that
  // names both sides.
  korvex::StreamedFile viaLink(link, file::sha1Hex("old"), 3, true);
  ASSERT_EQ(viaLink.open(), korvex::StreamedFile::Check::Ok);
  EXPECT_NE(drain(viaLink).find("neither the link's target text nor the file it points to has the digest"),
            std::string::npos);

  // Unreadable: missing, a directory, a dangling link.
  for (const std::string& p : {d / "missing", d / "shared", d.link("nowhere", "dangling")}) {
    korvex::StreamedFile f(p, digest, 1, false);
    EXPECT_EQ(f.open(), korvex::StreamedFile::Check::Unreadable) << p;
  }

  // Ended from outside while in flight.
  std::atomic<bool> abort{false};
  // The file was cut to 1000 bytes above; the full contents have to be back for open to succeed.
  d.write("big.bin", big);
  korvex::StreamedFile stopped(path, digest, size, false, &abort);
  ASSERT_EQ(stopped.open(), korvex::StreamedFile::Check::Ok);
  char buf[100];
  EXPECT_EQ(stopped.read(buf, sizeof buf), 100);
  abort = true;
  // The rest of the file is still there to read, but a set flag makes the next read fail instead
  // of returning bytes.
  EXPECT_EQ(stopped.read(buf, sizeof buf), -1);
  EXPECT_EQ(stopped.failure(), "cancelled after another upload failed");
}

// ---------------------------------------------------------------- prebuilt output

TEST(PrebuiltOutput, ValidateAndRead) {
  TempDir d;
  Errors missing;
  korvex::validatePrebuiltOutput(missing, d.path());
  ASSERT_EQ(missing.items.size(), 1u);
  EXPECT_EQ(missing.items[0].second, "A prebuilt project data source was used, but no prebuilt output was found in `" +
                                         d.path() + "`. Run `korvex build` to generate a local build");

  d.write(".korvex/output/static/app.js", "console.log(1)");
  // Nothing exists at the target. The link can still be recorded, because it is listed by the text
  // of its target and not by the contents behind it.
  d.link("../shared", ".korvex/output/static/link");
  d.write("api/handler.js", "export default 1");
  // The keys of filePathMap are paths from the project directory. This map names a regular file, a
  // directory, and a file that the output directory already holds.
  d.write(".korvex/output/functions/api.func/.kx-config.json",
          R"({"filePathMap": {"api/handler.js": "x", "api": "dir", ".korvex/output/static/app.js": "again"}})");
  d.write(".korvex/output/functions/other.func/.kx-config.json", R"({"filePathMap": {"api/handler.js": "x"}})");
  Errors none;
  korvex::validatePrebuiltOutput(none, d.path());  // no builds.json: accepted
  EXPECT_TRUE(none.items.empty());

  std::map<std::string, std::string> output;
  file::Error err = korvex::readPrebuiltOutput(d.path(), output);
  ASSERT_FALSE(err) << err.text();
  const std::string out = d.path() + "/.korvex/output/";
  // app.js, the link, the two configs and handler.js make five. handler.js is named by both
  // configs but counted once, app.js is not counted again for being referenced, and the directory
  // "api" is skipped.
  EXPECT_EQ(output.size(), 5u);
  EXPECT_EQ(output.at(out + "static/link"), "9~" + file::sha1Hex("../shared"));
  EXPECT_EQ(output.at(out + "static/app.js"), file::entryText(file::digestOf("console.log(1)")));
  EXPECT_EQ(output.at(d / "api/handler.js"), file::entryText(file::digestOf("export default 1")));
  EXPECT_TRUE(output.count(out + "functions/api.func/.kx-config.json"));
  EXPECT_FALSE(output.count(d / "api"));

  // A referenced file that does not exist fails the read, naming the config.
  d.write(".korvex/output/functions/zzz.func/.kx-config.json", R"({"filePathMap": {"gone.js": ""}})");
  err = korvex::readPrebuiltOutput(d.path(), output);
  EXPECT_EQ(err.text(), "error processing .kx-config.json at " + out + "functions/zzz.func/.kx-config.json: " +
                            "could not stat file gone.js (" + d / "gone.js" + ") referenced in filePathMap: lstat " +
                            d / "gone.js" + ": no such file or directory");

  // A failed build cannot be deployed: an error in the second build step.
  d.write(".korvex/output/builds.json", R"({"target":"preview","builds":[{},{"error":{"code":"x"}}]})");
  Errors failed;
  korvex::validatePrebuiltOutput(failed, d.path());
  ASSERT_EQ(failed.items.size(), 1u);
  EXPECT_EQ(failed.items[0].first, "Prebuilt deployment cannot be used");
}

// ---------------------------------------------------------------- against the local platform

// The local platform as a process, shared by the tests of this file.
class LocalPlatform {
 public:
  // The child process starts at the first call, so a run that picks only the other tests never
  // launches it. The static object is destroyed at exit, which stops the child.
  static LocalPlatform& get() {
    static LocalPlatform p;
    return p;
  }
  const std::string& url() const { return url_; }
  void reset() { control("POST", "/_control/reset", ""); }
  json seed(const std::string& body) { return control("POST", "/_control/seed", body); }
  void faults(const std::string& body) { control("POST", "/_control/faults", body); }
  json requests(const std::string& pathRegex) { return control("GET", "/_control/requests?path=" + pathRegex, ""); }
  json store(const std::string& name) { return control("GET", "/_control/store/" + name, ""); }

  ~LocalPlatform() {
    // pid_ is -1 when the start failed, and kill with -1 would signal every process this user may
    // signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

 private:
  LocalPlatform() {
    const char* src = std::getenv("KORVEX_SOURCE_DIR");
    // Three steps up from this source file: from tests/unit to tests to the root.
    // KORVEX_SOURCE_DIR takes its place when set.
    const fs::path root = src ? fs::path(src) : fs::path(__FILE__).parent_path().parent_path().parent_path();
    // The name carries this process's ID, so test programs running side by side do not read each
    // other's address.
    const std::string urlFile =
        (fs::temp_directory_path() / ("korvex-deploy-test-" + std::to_string(::getpid()) + ".url")).string();
    // A file left over from an earlier process with the same ID would otherwise be taken for the
    // new address by the loop below.
    fs::remove(urlFile);
    std::vector<std::string> env;
    // An inherited PYTHONPATH is left out, so the one added below is the only entry of that name.
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("PYTHONPATH=", 0) != 0) env.emplace_back(*e);
    env.push_back("PYTHONPATH=" + (root / "platform").string());
    std::vector<std::string> args = {"/usr/bin/python3", "-m", "korvex_platform", "--port", "0", "--url-file", urlFile};
    // posix_spawn wants arrays of char pointers ended by a null. They point into args and env, so
    // neither may be changed between here and the call.
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 is standard output; the child's standard error still reaches the test log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns an error number instead of setting errno, and pid_ has no defined value
    // after a failure. Setting it to -1 skips the wait below and the kill in the destructor.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Waits up to 200 times 50 ms, ten seconds in all. A file that exists but is still empty
    // counts as not ready. After a timeout url_ stays empty, which SetUp reports.
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      std::ifstream in(urlFile);
      if (in && std::getline(in, url_) && !url_.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fs::remove(urlFile);
  }

  json control(const std::string& method, const std::string& path, const std::string& body) {
    client::Client c(kToken, url_);
    // A context of its own, so control calls still work after a test has cancelled the fixture's.
    runtime::Context ctx;
    json out;
    // A failed control call is recorded as a test failure but does not stop the test; the caller
    // then gets whatever is in out.
    client::Error err = c.doRequest(client::clientRequest{&ctx, method, url_ + path, body}, &out);
    EXPECT_FALSE(err) << method << " " << path << ": " << err.text();
    return out;
  }

  pid_t pid_ = -1;
  std::string url_;
};

// Each test begins with a reset platform that holds a single project. The process itself is
// shared, so a test must not count on anything an earlier one uploaded.
class Platform : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Polls wait this long in these tests.
    ::setenv("KORVEX_DEPLOYMENT_POLL_INTERVAL_MS", "20", 1);
  }
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so tests never talk to an empty
    // address.
    ASSERT_FALSE(lp().url().empty()) << "the local platform did not start";
    lp().reset();
    json ids = lp().seed(R"({"projects": [{"name": "site", "accountId": "team_local"}]})");
    // The platform assigns the ID, and the seed call's answer is the only place to learn it.
    projectID = ids.at("ids").at("projects").at(0).get<std::string>();
  }
  static LocalPlatform& lp() { return LocalPlatform::get(); }
  client::Client newClient(const std::string& defaultTeam = "") {
    client::Client c(kToken, lp().url());
    if (!defaultTeam.empty()) {
      client::Team team;
      team.ID = defaultTeam;
      c.setTeam(team);
    }
    return c;
  }
  client::CreateDeploymentRequest request(const std::string& content) {
    client::CreateDeploymentRequest r;
    r.ProjectID = projectID;
    // The digest and size come from the content, so two requests with equal content ask for the
    // same upload.
    r.Files = {{"index.html", file::sha1Hex(content), static_cast<int64_t>(content.size())}};
    r.ProjectSettings = korvex::toRequest(std::nullopt);
    return r;
  }
  // googletest builds a new fixture object for each test, so a context cancelled in one does not
  // affect the next.
  runtime::Context ctx;
  std::string projectID;
};

TEST_F(Platform, MissingFilesThenPollsUntilReady) {
  client::Client c = newClient("team_local");
  lp().seed(R"({"deployment_plans": [{"polls": 3}]})");
  // Nothing has been uploaded yet, so the platform refuses the creation and names the digest it
  // lacks. The result carries that list next to the error.
  client::CreateDeploymentResult first = client::CreateDeployment(c, ctx, request("hello"), "");
  ASSERT_TRUE(first.missingFiles.has_value()) << first.error().text();
  EXPECT_EQ(first.error().text(), "missing_files - Missing files");
  EXPECT_EQ(first.missingFiles->Missing, std::vector<std::string>{file::sha1Hex("hello")});

  // CreateFile returns an error object, so false means success.
  EXPECT_FALSE(client::CreateFile(c, ctx, client::CreateFileRequest{"index.html", file::sha1Hex("hello"), "hello", ""}));
  json upload = lp().requests("^/v2/dakto/files$").at(0);
  EXPECT_EQ(upload.at("body"), "hello");
  EXPECT_EQ(upload.at("headers").at("x-korvex-digest"), file::sha1Hex("hello"));
  EXPECT_EQ(upload.at("headers").at("content-type"), "application/octet-stream");
  EXPECT_EQ(upload.at("query").at("teamId"), "team_local");

  // The same request as before; it succeeds now only because the file was uploaded in between.
  client::CreateDeploymentResult done = client::CreateDeployment(c, ctx, request("hello"), "");
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_TRUE(done.value().IsComplete());
  EXPECT_EQ(done.value().TeamID, "team_local");
  EXPECT_EQ(done.value().ProjectID, projectID);
  json created = lp().requests("^/v12/dakto/deployments$");
  // Both creation calls are on record, the refused one first, so index 1 below is the accepted
  // one.
  ASSERT_EQ(created.size(), 2u);
  EXPECT_EQ(created.at(1).at("url"),
            "/v12/dakto/deployments?skipAutoDetectionConfirmation=1&teamId=team_local");
  // The request set no name, so the project ID was sent in its place.
  EXPECT_EQ(created.at(1).at("json").at("name"), projectID);
  EXPECT_EQ(lp().requests("^/v13/deployments/").size(), 3u);  // three polls
}

TEST_F(Platform, CompleteReplyReturnsWithoutPolling) {
  client::Client c = newClient();
  lp().seed(R"({"deployment_plans": [{"polls": 0}]})");
  ASSERT_FALSE(client::CreateFile(c, ctx, client::CreateFileRequest{"i", file::sha1Hex("x"), "x", "team_local"}));
  // This client has no default team, so the team has to come from the call's last argument.
  client::CreateDeploymentResult done = client::CreateDeployment(c, ctx, request("x"), "team_local");
  ASSERT_TRUE(done.ok()) << done.error().text();
  EXPECT_EQ(done.value().TeamID, "team_local");
  // The creation reply was already complete, so no read request may follow it.
  EXPECT_TRUE(lp().requests("^/v13/deployments/").empty());
}

TEST_F(Platform, FailedBuildsEndThePoll) {
  client::Client c = newClient("team_local");
  // One upload serves every case, as each request below has the same content. The file name
  // differs from the one in the request; only the digest has to match.
  ASSERT_FALSE(client::CreateFile(c, ctx, client::CreateFileRequest{"i", file::sha1Hex("x"), "x", ""}));
  struct Case {
    std::string plan;
    std::string prefix;
  };
  const std::vector<Case> cases = {
      {R"({"outcome": "error", "errorCode": "BUILD_FAILED", "errorMessage": "npm failed", "username": "ann"})",
       "BUILD_FAILED - npm failed. Visit https://korvex.com/ann/"},
      {R"({"outcome": "canceled"})", "deployment canceled"},
      {R"({"outcome": "checks_failed"})", "deployment checks have failed. Visit https://korvex.com/local-user/"},
      {R"({"outcome": "alias_error", "code": "cert_missing", "message": "no cert"})",
       "cert_missing - no cert. Visit https://korvex.com/local-user/"},
  };
  for (const Case& k : cases) {
    lp().seed(R"({"deployment_plans": [)" + k.plan + "]}");
    client::CreateDeploymentResult r = client::CreateDeployment(c, ctx, request("x"), "");
    ASSERT_TRUE(r.error()) << k.plan;
    // Only the start is compared, because the URL goes on with IDs the platform generates.
    EXPECT_EQ(r.error().text().rfind(k.prefix, 0), 0u) << r.error().text();
    // The cancellation message has no URL, so there is nothing further to look for in it.
    if (k.prefix != "deployment canceled") {
      // The logs URL names the project and the ID without "dpl_".
      EXPECT_NE(r.error().text().find("/" + projectID + "/"), std::string::npos) << r.error().text();
      EXPECT_EQ(r.error().text().find("dpl_"), std::string::npos) << r.error().text();
    }
  }
}

TEST_F(Platform, CancellationEndsTheWaitBetweenPolls) {
  ::setenv("KORVEX_DEPLOYMENT_POLL_INTERVAL_MS", "60000", 1);
  client::Client c = newClient("team_local");
  ASSERT_FALSE(client::CreateFile(c, ctx, client::CreateFileRequest{"i", file::sha1Hex("x"), "x", ""}));
  // Far more polls than the test can wait for, so only the cancellation can end the call.
  lp().seed(R"({"deployment_plans": [{"polls": 1000000}]})");
  // Fires after 300 ms, when the call is meant to be in its minute-long wait. The thread uses the
  // fixture's ctx, so it must be joined before the test returns.
  std::thread stopper([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ctx.stopSignal()->fire();
  });
  const auto start = std::chrono::steady_clock::now();
  client::CreateDeploymentResult r = client::CreateDeployment(c, ctx, request("x"), "");
  // The interval is set back right after this, since SetUpTestSuite runs once for the suite and
  // would not restore it for later tests.
  stopper.join();
  ::setenv("KORVEX_DEPLOYMENT_POLL_INTERVAL_MS", "20", 1);
  // The minute-long wait ended with the cancellation; the next poll failed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(r.error().text().rfind("error getting deployment: ", 0), 0u) << r.error().text();
  // The deployment was created: its record comes back with the error.
  ASSERT_TRUE(r.deployment.has_value());
  // A deployment in the result does not mean success: a caller needs the record to keep track of
  // what was created, and ok() to learn that the wait failed.
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.deployment->ID.rfind("dpl_", 0), 0u);
  EXPECT_EQ(r.deployment->TeamID, "team_local");
}

TEST_F(Platform, GitSourceNeedsALinkedRepository) {
  client::Client c = newClient("team_local");
  client::CreateDeploymentRequest r;
  r.ProjectID = projectID;
  // A ref without a git source makes the client look up the project to find its linked repository.
  // This project has none, so the call fails before a creation request is sent, as the empty
  // record of /v12/ calls shows.
  r.Ref = "main";
  client::CreateDeploymentResult out = client::CreateDeployment(c, ctx, r, "");
  EXPECT_EQ(out.error().text(), "unable to deploy project by ref: project has no linked git repository");
  EXPECT_TRUE(lp().requests("^/v12/").empty());

  r.ProjectID = "prj_missing";
  out = client::CreateDeployment(c, ctx, r, "");
  EXPECT_EQ(out.error().text().rfind("error getting project: unable to get project: ", 0), 0u) << out.error().text();
  // The added message prefixes must not hide the kind of error: callers still have to recognise a
  // missing project.
  EXPECT_TRUE(out.error().isNotFound());
}

TEST_F(Platform, ReadAndDeleteByIDOrURL) {
  client::Client c = newClient("team_local");
  ASSERT_FALSE(client::CreateFile(c, ctx, client::CreateFileRequest{"i", file::sha1Hex("x"), "x", ""}));
  client::CreateDeploymentResult d = client::CreateDeployment(c, ctx, request("x"), "");
  ASSERT_TRUE(d.ok()) << d.error().text();
  // The deployment's URL is accepted in place of its ID and leads to the same record.
  auto byURL = client::GetDeployment(c, ctx, d.value().URL, "");
  ASSERT_TRUE(byURL.ok()) << byURL.error().text();
  EXPECT_EQ(byURL.value().ID, d.value().ID);

  auto alias = client::CreateAlias(c, ctx, client::CreateAliasRequest{"My.Example.com"}, d.value().ID, "");
  ASSERT_TRUE(alias.ok()) << alias.error().text();
  // The alias comes back in lower case, so comparing it with the text that was sent would fail.
  EXPECT_EQ(alias.value().Alias, "my.example.com");
  EXPECT_EQ(alias.value().DeploymentID, d.value().ID);
  EXPECT_EQ(alias.value().TeamID, "team_local");

  auto del = client::DeleteDeployment(c, ctx, d.value().ID, "");
  ASSERT_TRUE(del.ok()) << del.error().text();
  EXPECT_EQ(del.value().UID, d.value().ID);
  auto gone = client::GetDeployment(c, ctx, d.value().ID, "other_team");
  EXPECT_TRUE(gone.error());
  // Deleting the deployment took its alias with it, though no call here deletes the alias itself.
  auto aliasGone = client::GetAlias(c, ctx, alias.value().UID, "");
  EXPECT_TRUE(aliasGone.error().isNotFound());
}

}  // namespace
