// korvex_project: the project and environment-variable client records and
// endpoints (against a scripted server), the model conversions, and the
// resource's plan check, read, delete and import.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "client/environment/environment_variable.h"
#include "client/projects/project.h"
#include "korvex/common.h"
#include "korvex/environment/environment_item.h"
#include "korvex/factories.h"
#include "korvex/projects/project.h"
#include "support/json_decode.h"

// Checks run on two levels. Plain tests feed records, JSON text and schema values straight into
// the request writers, the decoders and the plan/answer conversions. Tests on the Platform fixture
// send real HTTP requests to one child process, which is started on first use, reset before each
// such test, and given canned answers or seed data through its control paths. Its request log then
// shows what was sent, or that nothing was. Helpers in the unnamed namespaces build typed plan
// values and configured resources, so both the conversions and the resource calls work on values
// of the real schema's types.
extern char** environ;

namespace {

// Control calls, test clients and configured resources all present this one token, so the platform
// sees the same caller in each.
constexpr const char* kToken = "abcdefghijklmnopqrstuvwx";

// Lets expectations compare JSON by structure, so the spacing of the text a request writer
// produces does not matter.
client::json parse(const std::string& s) { return client::json::parse(s); }

// The local platform as a process, shared by the tests of this file; reset
// before each test. Canned answers are injected as fault rules.
class LocalPlatform {
 public:
  // A function-local static is built at the first call, so a run that selects only plain tests
  // starts no process. It is destroyed at normal program exit, which is when the child is stopped.
  static LocalPlatform& get() {
    static LocalPlatform p;
    return p;
  }
  // Empty when the process could not be started or did not report its address in time. SetUp
  // relies on this as the sign of failure.
  const std::string& url() const { return url_; }

  void reset() { control("POST", "/_control/reset", ""); }
  // Every matching request gets this answer.
  void answer(const std::string& method, const std::string& pathRegex, int status, const std::string& body) {
    // The body is parsed and embedded as a JSON value, not as quoted text, so a canned answer with
    // a syntax error already fails here and not later in the code under test.
    client::json rule = {{"method", method}, {"path", pathRegex}, {"status", status},
                         {"body", client::json::parse(body)}, {"count", -1}};
    // The control path takes a list of rules; json::array states that outright, since a braced
    // list with a single element could otherwise be read as the element itself.
    control("POST", "/_control/faults", client::json::array({rule}).dump());
  }
  void seed(const std::string& body) { control("POST", "/_control/seed", body); }
  // The logged API requests whose path matches.
  client::json requests(const std::string& pathRegex) {
    // Callers index the result, take its last entry or compare its size before and after a call.
    // The size comparison is needed wherever a test makes several calls, because the log grows
    // until the next reset.
    return control("GET", "/_control/requests?path=" + pathRegex, "");
  }

  ~LocalPlatform() {
    // The guard matters: kill with -1 would signal every process this user may signal, and with 0
    // the whole process group of the test.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      // Waiting after the signal reaps the child, so no zombie is left and the process has ended
      // before the test program does.
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

 private:
  LocalPlatform() {
    namespace fs = std::filesystem;
    const char* src = std::getenv("KORVEX_SOURCE_DIR");
    // Without the variable the root comes from the source path: three parent steps take
    // tests/unit/korvex_project_test.cpp to tests/unit, then tests, then the root. This needs the
    // compiler to have been given a path that still resolves at run time; the variable covers
    // other setups.
    const fs::path root = src ? fs::path(src) : fs::path(__FILE__).parent_path().parent_path().parent_path();
    // The process ID in the name keeps test programs that run at the same time from reading each
    // other's address.
    const std::string urlFile = (fs::temp_directory_path() / ("korvex-project-test-" + std::to_string(::getpid()) +
                                                              ".url")).string();
    // A file left by an earlier process with the same ID would be read at once and give the
    // address of a server that is gone, so it is removed before the start.
    fs::remove(urlFile);
    std::vector<std::string> env;
    // The child gets the whole environment except an inherited PYTHONPATH. Keeping that entry next
    // to the new one would leave two with the same name, and which of them counts would be
    // uncertain. Here rfind with position 0 is a prefix test.
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("PYTHONPATH=", 0) != 0) env.emplace_back(*e);
    env.push_back("PYTHONPATH=" + (root / "platform").string());
    // No port is fixed here: the address is learned from the URL file once the server has written
    // it, so test programs do not compete for a port number.
    std::vector<std::string> args = {"/usr/bin/python3", "-m", "korvex_platform", "--port", "0", "--url-file", urlFile};
    std::vector<char*> argv, envp;
    // The pointers refer to the strings inside args and env, hence the loops by reference. Neither
    // vector may be changed or destroyed before posix_spawn returns, since growing one could move
    // its strings. Both pointer lists must end in a null pointer.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only descriptor 1, standard output, is sent to /dev/null. Standard error stays inherited, so
    // a Python traceback at startup still shows up in the test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    // posix_spawn returns an error number and leaves the pid unspecified on failure. Setting it to
    // -1 skips both the wait below and the kill in the destructor.
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Waits at most 200 rounds of 50 ms, about 10 seconds. The file can exist before its line is
    // written, so an empty read counts as not ready. When time runs out url_ stays empty, but pid_
    // is kept so that the destructor still ends the child.
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      std::ifstream in(urlFile);
      if (in && std::getline(in, url_) && !url_.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The address now lives in url_, so the file is dropped whether or not the start worked.
    fs::remove(urlFile);
  }

  // Control requests go through the same client code as the tests, with a client and context of
  // their own, so a default team set in a test never affects them.
  client::json control(const std::string& method, const std::string& path, const std::string& body) {
    client::Client c(kToken, url_);
    runtime::Context ctx;
    client::json out;
    client::Error err = c.doRequest(client::clientRequest{&ctx, method, url_ + path, body}, &out);
    // This has to be an EXPECT, because the fatal ASSERT macros work only in functions that return
    // void. After a failed control call the test is marked as failed but runs on with whatever is
    // in out.
    EXPECT_FALSE(err) << method << " " << path << ": " << err.text();
    return out;
  }

  // -1 stands for no child process.
  pid_t pid_ = -1;
  std::string url_;
};

// A test with a fresh platform.
class Platform : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a platform that did not
    // start gives one clear message per test instead of a string of connection errors.
    ASSERT_FALSE(lp().url().empty()) << "the local platform did not start";
    lp().reset();
  }
  static LocalPlatform& lp() { return LocalPlatform::get(); }
  // With an empty argument setTeam is not called at all, so the client has no default team. The
  // conflict test passes one to see how it fills in for requests without a team.
  client::Client newClient(const std::string& defaultTeam = "") {
    client::Client c(kToken, lp().url());
    if (!defaultTeam.empty()) {
      client::Team team;
      team.ID = defaultTeam;
      c.setTeam(team);
    }
    return c;
  }
  runtime::Context ctx;
};

}  // namespace

// ---------------------------------------------------------------- records

TEST(ProjectRecords, UpdateRequestShape) {
  // Only three members are set, so the body also shows the three ways an unset one is written: as
  // null, as false or 0, or not at all. The difference matters because these are the words by
  // which an update clears, resets or leaves out a setting.
  client::UpdateProjectRequest r;
  r.KorvexAuthentication = client::KorvexAuthentication{"none"};
  r.PasswordProtection = client::PasswordProtectionWithPassword{"all", "hunter2"};
  r.OIDCTokenConfig = client::OIDCTokenConfig{false, "global"};
  auto body = parse(client::toJSON(r));
  // The model's "none" is written as a null ssoProtection, while "all", set further down, becomes
  // an object with a deploymentType.
  EXPECT_TRUE(body.at("ssoProtection").is_null());
  EXPECT_EQ(body.at("oidcTokenConfig"), parse(R"({"enabled":false,"issuerMode":"global"})"));
  for (const char* k : {"autoExposeSystemEnvs", "autoAssignCustomDomains", "gitLFS",
                        "serverlessFunctionZeroConfigFailover", "customerSupportCodeVisibility", "gitForkProtection",
                        "productionDeploymentsFastLane", "directoryListing"})
    EXPECT_EQ(body.at(k), false) << k;
  EXPECT_EQ(body.at("skewProtectionMaxAge"), 0);
  EXPECT_TRUE(body.at("buildCommand").is_null());  // null clears the setting
  // These are left out when unset instead of being sent as null or false. Moving one of them to
  // another group would change what an update without that setting says.
  for (const char* k : {"name", "serverlessFunctionRegion", "nodeVersion", "resourceConfig",
                        "enableAffectedProjectsDeployments"})
    EXPECT_FALSE(body.contains(k)) << k;
  EXPECT_EQ(body.at("passwordProtection").at("password"), "hunter2");

  const std::string logged = client::toLogJSON(r);
  // The password must be in the body that is sent, as checked just above, and absent from the log
  // text made from the same record.
  EXPECT_EQ(logged.find("hunter2"), std::string::npos);

  r.KorvexAuthentication = client::KorvexAuthentication{"all"};
  EXPECT_EQ(parse(client::toJSON(r)).at("ssoProtection"), parse(R"({"deploymentType":"all"})"));
}

TEST(ProjectRecords, CreateRequestLeavesSecretsOutOfTheLog) {
  client::CreateProjectRequest r;
  r.Name = "demo";
  client::EnvironmentVariable v;
  v.Key = "TOKEN";
  v.Value = "s3cr3t-value";
  v.Target = {"production"};
  v.Type = "encrypted";
  r.EnvironmentVariables = {v};
  auto body = parse(client::toJSON(r));
  // The same value is checked twice: present in the body for the API and, further down, absent
  // from the text for the log.
  EXPECT_EQ(body.at("environmentVariables")[0].at("value"), "s3cr3t-value");
  EXPECT_FALSE(body.contains("gitRepository"));
  EXPECT_FALSE(body.contains("commandForIgnoringBuildStep"));
  EXPECT_TRUE(body.at("buildCommand").is_null());
  const std::string logged = client::toLogJSON(r);
  EXPECT_EQ(logged.find("s3cr3t-value"), std::string::npos);
  // The key must still be in the log text. Without this check a logger that dropped the variables
  // altogether, or wrote nothing, would pass too.
  EXPECT_NE(logged.find("TOKEN"), std::string::npos);
}

TEST(ProjectRecords, LinkAndRepository) {
  struct Case {
    const char* link;
    const char* type;  // nullptr: no repository
    const char* repo;
  };
  // Each provider names its repository with different members. For gitlab the path is
  // projectNamespace plus the last part of projectUrl without its .git suffix: "grp/sub" and "app"
  // give "grp/sub/app". The gitea link still decodes, but yields no repository.
  const Case cases[] = {
      {R"({"type":"github","org":"acme","repo":"app","projectId":"12"})", "github", "acme/app"},
      {R"({"type":"gitlab","projectNamespace":"grp/sub","projectUrl":"https://gitlab.com/grp/sub/app.git"})",
       "gitlab", "grp/sub/app"},
      {R"({"type":"bitbucket","owner":"team","slug":"svc"})", "bitbucket", "team/svc"},
      {R"({"type":"gitea","org":"x","repo":"y"})", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    client::ProjectResponse p;
    std::string err;
    // Each link is wrapped in a minimal project answer, so the decoder for the whole record is
    // exercised and not just repositoryOf.
    ASSERT_TRUE(testing_support::fromJSON(std::string(R"({"id":"p","link":)") + c.link + "}", p, err)) << err;
    auto repo = client::repositoryOf(p);
    if (!c.type) {
      EXPECT_FALSE(repo.has_value()) << c.link;
      continue;
    }
    ASSERT_TRUE(repo.has_value()) << c.link;
    EXPECT_EQ(repo->Type, c.type);
    EXPECT_EQ(repo->Repo, c.repo);
  }

  client::ProjectResponse p;
  std::string err;
  // For gitlab, projectId has to arrive as a JSON string. The number 12 makes the decoding of the
  // whole project fail, while the string "12" is accepted and turned into the integer 12.
  EXPECT_FALSE(testing_support::fromJSON(R"({"id":"p","link":{"type":"gitlab","projectId":12}})", p, err));
  EXPECT_TRUE(testing_support::fromJSON(R"({"id":"p","link":{"type":"gitlab","projectId":"12"}})", p, err)) << err;
  EXPECT_EQ(p.Link->ProjectID, 12);

  EXPECT_EQ(client::getRepoNameFromURL("https://gitlab.com/a/b/app.git"), "app");
  EXPECT_EQ(client::getRepoNameFromURL("https://host/a/b.git.git"), "b.git");  // one suffix only
  EXPECT_EQ(client::getRepoNameFromURL("plain"), "plain");
}

TEST_F(Platform, DeployHookAndBypassAnswers) {
  // The answer to creating a hook is the whole project, so the new hook has to be picked out of
  // its list. h1 and h2 share the requested name and ref, and the later one, h2, is expected; h3
  // has another name and is passed over although it comes last.
  lp().answer("POST", "^/v2/projects/p1/deploy-hooks$", 200,
              R"({"id":"p1","link":{"type":"github","org":"o","repo":"r","deployHooks":[
                  {"id":"h1","name":"n","ref":"main","url":"u1"},{"id":"h2","name":"n","ref":"main","url":"u2"},
                  {"id":"h3","name":"other","ref":"main","url":"u3"}]}})");
  // This project has no link at all, so there is no hook list to search. The request itself
  // succeeded, and the error text says so.
  lp().answer("POST", "^/v2/projects/p2/deploy-hooks$", 200, R"({"id":"p2"})");
  lp().answer("PATCH", "^/v10/projects/p1/protection-bypass$", 200,
              R"({"protectionBypass":{"a":{"scope":"automation-bypass"},"b":{"scope":"automation-bypass"}}})");
  client::Client c = newClient();

  auto hook = client::CreateDeployHook(c, ctx, client::CreateDeployHookRequest{"p1", "", "n", "main"});
  ASSERT_TRUE(hook.ok()) << hook.error().text();
  EXPECT_EQ(hook.value().ID, "h2");
  auto missing = client::CreateDeployHook(c, ctx, client::CreateDeployHookRequest{"p2", "", "n", "main"});
  EXPECT_EQ(missing.error().text(), "deploy hook was created successfully, but could not be found");

  // The scripted answer holds two automation bypasses. When one is being generated, the caller
  // could not tell which is new, so the call reports the count instead of picking one.
  auto two = client::UpdateProtectionBypassForAutomation(c, ctx, "", "p1", true, "");
  EXPECT_EQ(two.error().text(),
            "error adding protection bypass for automation: the response contained an unexpected number of items (2)");
  // The same two-entry answer is fine for a revoke: nothing has to be picked from it, and the
  // result is an empty string.
  auto revoked = client::UpdateProtectionBypassForAutomation(c, ctx, "", "p1", false, "x");
  ASSERT_TRUE(revoked.ok());
  EXPECT_EQ(revoked.value(), "");

  // Generating without a chosen secret sends an empty object. A given secret goes under "generate"
  // when adding and under "revoke", with regenerate false, when removing.
  EXPECT_EQ(client::protectionBypassBody(true, ""), "{}");
  EXPECT_EQ(parse(client::protectionBypassBody(true, "S")), parse(R"({"generate":{"secret":"S"}})"));
  EXPECT_EQ(parse(client::protectionBypassBody(false, "S")),
            parse(R"({"revoke":{"regenerate":false,"secret":"S"}})"));
}

TEST_F(Platform, ProjectCallsAgainstThePlatform) {
  client::Client c = newClient();
  auto got = client::GetProject(c, ctx, "nope", "team_local");
  EXPECT_TRUE(got.error().isNotFound());
  EXPECT_EQ(got.error().text(), "unable to get project: not_found - Project not found: nope");
  // The pattern ends right after the project name and still matches, because it is applied to the
  // path alone. The logged url keeps the query, which is where the team shows up.
  EXPECT_EQ(lp().requests("^/v10/projects/nope$")[0]["url"], "/v10/projects/nope?teamId=team_local");

  client::CreateProjectRequest req;
  req.Name = "demo";
  // A nested gitlab group is used on purpose: the repository must come back as "grp/sub/app" after
  // the platform has split it into link members and repositoryOf has joined them again.
  req.GitRepository = client::GitRepository{"gitlab", "grp/sub/app"};
  auto created = client::CreateProject(c, ctx, "team_local", req);
  ASSERT_TRUE(created.ok()) << created.error().text();
  EXPECT_EQ(created.value().TeamID, "team_local");
  auto repo = client::repositoryOf(created.value());
  ASSERT_TRUE(repo.has_value());
  EXPECT_EQ(repo->Repo, "grp/sub/app");

  auto hook = client::CreateDeployHook(c, ctx, client::CreateDeployHookRequest{created.value().ID, "team_local", "n", "main"});
  ASSERT_TRUE(hook.ok()) << hook.error().text();
  EXPECT_FALSE(hook.value().URL.empty());
  auto secret = client::UpdateProtectionBypassForAutomation(c, ctx, "team_local", created.value().ID, true, "");
  ASSERT_TRUE(secret.ok()) << secret.error().text();
  EXPECT_EQ(secret.value().size(), 32u);
  // Unlinking twice is fine: removing a repository sends the unlink twice.
  EXPECT_TRUE(client::UnlinkGitRepoFromProject(c, ctx, created.value().ID, "team_local").ok());
  auto again = client::UnlinkGitRepoFromProject(c, ctx, created.value().ID, "team_local");
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_FALSE(again.value().Link.has_value());
  // DeleteProject returns the error itself, so false means success. The second delete reports
  // not-found, and it is left to the caller, such as the resource's remove, to count that as done.
  EXPECT_FALSE(client::DeleteProject(c, ctx, created.value().ID, "team_local"));
  EXPECT_TRUE(client::DeleteProject(c, ctx, created.value().ID, "team_local").isNotFound());
}

// ---------------------------------------------------------------- environment variables

TEST(EnvironmentConflicts, FindConflictingEnvID) {
  // All variables share the key "K", so only target and branch decide which one is found.
  auto var = [](std::string id, std::vector<std::string> target, std::optional<std::string> branch) {
    client::EnvironmentVariable v;
    v.ID = std::move(id);
    v.Key = "K";
    v.Target = std::move(target);
    v.GitBranch = std::move(branch);
    return v;
  };
  // The order is part of the test: with no targets given, the first entry whose key and branch
  // agree wins, which is "no-branch".
  const std::vector<client::EnvironmentVariable> envs = {
      var("no-branch", {"preview"}, std::nullopt),
      var("other-branch", {"preview"}, "dev"),
      var("same-branch", {"preview"}, "feature"),
      var("prod", {"production"}, std::nullopt),
  };
  struct Case {
    std::vector<std::string> target;
    std::optional<std::string> branch;
    std::string team;
    std::optional<std::string> want;
  };
  // For preview on "feature", "no-branch" and "other-branch" fail on the branch and the third
  // entry matches, giving "t/p/same-branch". A conflict without a branch matches only a variable
  // without one. An empty team drops the leading "t/". No match gives an empty optional, not an
  // empty string.
  const Case cases[] = {
      {{"preview"}, "feature", "t", "t/p/same-branch"},
      {{"preview"}, std::nullopt, "", "p/no-branch"},
      {{}, std::nullopt, "", "p/no-branch"},  // no targets: the first with key and branch
      {{"production"}, std::nullopt, "t", "t/p/prod"},
      {{"development"}, std::nullopt, "t", std::nullopt},
      {{"preview"}, "nowhere", "t", std::nullopt},
  };
  for (const Case& c : cases) {
    client::EnvConflictError conflict;
    conflict.EnvVarKey = "K";
    conflict.Target = c.target;
    conflict.GitBranch = c.branch;
    EXPECT_EQ(client::findConflictingEnvID(c.team, "p", envs, conflict), c.want);
  }
}

TEST_F(Platform, CreateConflictNamesTheImportID) {
  // The client has a default team; the requests carry no team of their own.
  client::Client c = newClient("team_local");
  client::CreateProjectRequest req;
  req.Name = "demo";
  // The team argument is empty, so the client's default team_local applies. The results below
  // carry that team, yet the import ID in the conflict text has no team part, because the request
  // named none.
  auto project = client::CreateProject(c, ctx, "", req);
  ASSERT_TRUE(project.ok()) << project.error().text();
  const std::string pid = project.value().ID;
  client::EnvironmentVariableRequest v{"K", "very-secret", {"production", "preview"}, {}, std::nullopt,
                                       "encrypted", ""};
  auto first = client::CreateEnvironmentVariable(c, ctx, client::CreateEnvironmentVariableRequest{v, pid, ""});
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first.value().Value, "very-secret");  // the value sent, not the answer's cipher text
  EXPECT_EQ(first.value().TeamID, "team_local");

  // The first variable covers production and preview, so asking for production alone still
  // collides with it. Overlapping targets are enough; they need not be equal.
  v.Target = {"production"};
  auto out = client::CreateEnvironmentVariable(c, ctx, client::CreateEnvironmentVariableRequest{v, pid, ""});
  EXPECT_EQ(out.error().statusCode(), 400);
  const std::string tail = " the conflicting environment variable ID is " + pid + "/" + first.value().ID;
  // Stops the test if the text is shorter than the expected ending. Otherwise the unsigned
  // subtraction below would wrap around and substr would throw.
  ASSERT_GE(out.error().text().size(), tail.size());
  EXPECT_EQ(out.error().text().substr(out.error().text().size() - tail.size()), tail) << out.error().text();
  EXPECT_EQ(out.error().text().find("very-secret"), std::string::npos);

  // A batch of one goes the same way, posting one object.
  auto batch = client::CreateEnvironmentVariables(c, ctx, client::CreateEnvironmentVariablesRequest{{v}, pid, ""});
  EXPECT_EQ(batch.failure.text(), out.error().text());
  for (const auto& r : lp().requests("^/v10/projects/[^/]+/env$"))
    if (r["method"] == "POST") {
      EXPECT_TRUE(r["json"].is_object());
    }

  // A batch of several passes over conflicts.
  client::EnvironmentVariableRequest other = v;
  // Only the key differs from v. In the batch below v collides with the stored variable and this
  // one does not, which gives one conflict and one creation.
  other.Key = "NEW";
  auto several =
      client::CreateEnvironmentVariables(c, ctx, client::CreateEnvironmentVariablesRequest{{v, other}, pid, ""});
  // Conflicts alone do not make a batch fail. A caller that looks only at ok() would miss them and
  // has to read conflicts as well.
  EXPECT_TRUE(several.ok()) << several.failure.text();
  ASSERT_EQ(several.created.size(), 1u);
  EXPECT_EQ(several.created[0].Key, "NEW");
  // ... and names each one with the variable in the way, for the caller to judge.
  ASSERT_EQ(several.conflicts.size(), 1u);
  EXPECT_EQ(several.conflicts[0].Key, v.Key);
  EXPECT_FALSE(several.conflicts[0].EnvID.empty());
  EXPECT_EQ(several.conflicts[0].ImportID, pid + "/" + several.conflicts[0].EnvID);
}

TEST_F(Platform, OtherFailuresCarryTheBodyWithoutValues) {
  // The code "bad" is not a conflict, so no search for an existing variable is named in the text.
  // It holds code, message and then the request body as JSON, with the values taken out.
  lp().answer("POST", "/env$", 400, R"({"error":{"code":"bad","message":"no"}})");
  client::Client c = newClient();
  client::EnvironmentVariableRequest v{"K", "very-secret", {"production"}, {}, std::nullopt, "encrypted", ""};
  auto out = client::CreateEnvironmentVariable(c, ctx, client::CreateEnvironmentVariableRequest{v, "p1", ""});
  EXPECT_EQ(out.error().text().rfind("bad - no - {", 0), 0u) << out.error().text();
  EXPECT_EQ(out.error().text().find("very-secret"), std::string::npos);
  // Two entries are needed to take the batch path, since a batch of one is sent as a single
  // object.
  auto many = client::CreateEnvironmentVariables(c, ctx, client::CreateEnvironmentVariablesRequest{{v, v}, "p1", ""});
  EXPECT_EQ(many.failure.text().find("very-secret"), std::string::npos);
  EXPECT_EQ(many.failure.statusCode(), 400);
}

TEST_F(Platform, BatchFailures) {
  struct Case {
    const char* failed;
    std::string want;
  };
  // The first case has only a conflict, so the failure text is empty. In the second, bad_value is
  // reported as message, key and targets, "too long B [production preview]", while the conflict on
  // A beside it stays out of the text.
  const Case cases[] = {
      {R"([{"error":{"code":"ENV_CONFLICT","message":"exists","key":"A","target":["production"]}}])", ""},
      {R"([{"error":{"code":"bad_value","message":"too long","key":"B","target":["production","preview"]}},
          {"error":{"code":"ENV_CONFLICT","message":"exists","key":"A"}}])",
       "failed to create environment variables, too long B [production preview]"},
  };
  for (const Case& c : cases) {
    // Without this reset the POST rule of the previous case would still be active beside the new
    // one, and both match the same path.
    lp().reset();
    lp().answer("POST", "^/v10/projects/p/env$", 201,
                std::string(R"({"created":[{"id":"e1","key":"C","value":"enc"}],"failed":)") + c.failed + "}");
    // An empty list means that a lookup for the variable behind a conflict finds nothing, so the
    // cases also cover conflicts that cannot be traced to an ID.
    lp().answer("GET", "^/v10/projects/p/env$", 200, R"({"envs":[]})");
    client::Client cl = newClient();
    client::EnvironmentVariableRequest v{"K", "v", {"production"}, {}, std::nullopt, "encrypted", ""};
    auto out = client::CreateEnvironmentVariables(cl, ctx, client::CreateEnvironmentVariablesRequest{{v, v}, "p", ""});
    ASSERT_EQ(out.created.size(), 1u);  // created variables come back also next to an error
    // "C" is not a key that was sent, and its value is the one from the answer. A single create,
    // in contrast, hands back the value that was sent.
    EXPECT_EQ(out.created[0].Value, "enc");
    EXPECT_EQ(out.failure.text(), c.want);
  }
}

TEST_F(Platform, SharedVariables) {
  // One variable is asked for and two come back. The call insists on exactly one, because it
  // returns a single record.
  lp().answer("POST", "^/v1/env$", 201, R"({"created":[{"id":"a","key":"K"},{"id":"b","key":"K"}]})");
  lp().answer("PATCH", "^/v1/env$", 200, R"({"updated":[{"id":"a","key":"K","ownerId":"t1"}]})");
  client::Client c = newClient();
  client::CreateSharedEnvironmentVariableRequest req;
  req.TeamID = "team_local";
  req.EnvironmentVariable = {"encrypted", {"p"}, {"production"}, {{"K", "shh", ""}}};
  auto out = client::CreateSharedEnvironmentVariable(c, ctx, req);
  EXPECT_EQ(out.error().text(), "expected 1 environment variable to be created, got 2");

  client::UpdateSharedEnvironmentVariableRequest u;
  u.Value = "new";
  u.TeamID = "team_local";
  u.EnvID = "a";
  auto updated = client::UpdateSharedEnvironmentVariable(c, ctx, u);
  ASSERT_TRUE(updated.ok()) << updated.error().text();
  // The scripted answer holds no value, so the one in the result can only come from the request.
  EXPECT_EQ(updated.value().Value, "new");
  EXPECT_EQ(updated.value().TeamID, "t1");  // the answer's owner
  const auto seen = lp().requests("^/v1/env$");
  // Creation and update share the path /v1/env, so the update has to be the last call for back()
  // to be its request. Its body is keyed by the variable's ID, and members that were not set, such
  // as the targets, are left out.
  EXPECT_EQ(seen.back()["json"], parse(R"({"updates":{"a":{"value":"new","projectIdUpdates":{}}}})"));
}

TEST_F(Platform, SharedConflictNamesTheVariable) {
  client::Client c = newClient();
  client::CreateSharedEnvironmentVariableRequest req;
  req.TeamID = "team_local";
  req.EnvironmentVariable = {"encrypted", {}, {"production", "preview"}, {{"K", "v", ""}}};
  auto first = client::CreateSharedEnvironmentVariable(c, ctx, req);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first.value().Value, "v");
  EXPECT_EQ(first.value().TeamID, "team_local");

  // Production is already taken by the first variable, which covers production and preview, so
  // this create is refused with 409.
  req.EnvironmentVariable.Target = {"production"};
  auto again = client::CreateSharedEnvironmentVariable(c, ctx, req);
  EXPECT_EQ(again.error().statusCode(), 409);
  // Here the request names its team, so the ID in the text starts with "team_local/". The part
  // below leaves the team empty and gets the bare ID.
  const std::string tail = " the conflicting shared environment variable ID is team_local/" + first.value().ID;
  ASSERT_GE(again.error().text().size(), tail.size());
  EXPECT_EQ(again.error().text().substr(again.error().text().size() - tail.size()), tail) << again.error().text();

  // Without a team of its own the ID has no team part.
  lp().answer("POST", "^/v1/env$", 409, R"({"error":{"code":"existing_key_and_target","message":"taken"}})");
  // The conflict answer names no variable, so it has to be found in the list of all shared ones.
  // For production, x is passed over because it is on preview, and y is named. For development
  // neither fits, and the text says that none was found.
  lp().answer("GET", "^/v1/env/all$", 200, R"({"data":[{"id":"x","key":"K","target":["preview"]},
                                                       {"id":"y","key":"K","target":["production"]}]})");
  req.TeamID = "";
  EXPECT_EQ(client::CreateSharedEnvironmentVariable(c, ctx, req).error().text(),
            "existing_key_and_target - taken the conflicting shared environment variable ID is y");
  req.EnvironmentVariable.Target = {"development"};
  EXPECT_EQ(client::CreateSharedEnvironmentVariable(c, ctx, req).error().text(),
            "existing_key_and_target - taken conflicting shared environment variable not found");
}

// ---------------------------------------------------------------- model conversions

namespace {

using korvex::Project;

// Taken from the schema instead of written out by hand, so the test values follow the schema when
// an attribute is added. The static lets it be returned by reference.
const host::TypeRef& envElemType() {
  static const host::TypeRef t = host::typeAt(korvex::projectType(), host::Path{}.attr("environment"))->elem;
  return t;
}

// The defaults are typed nulls: a null id marks an element that does not exist on the platform
// yet, and a null sensitive flag one whose configuration does not mention it. Both states matter
// in the plan check. Attributes that are not listed, such as the comment, read back as null.
host::Value envElement(const std::string& key, const std::string& value, std::vector<std::string> target,
                       host::Value sensitive = host::Value::null(host::Type::boolean()),
                       host::Value id = host::Value::null(host::Type::string())) {
  return host::Value::object(envElemType(), {{"key", host::Value::string(key)},
                                             {"value", host::Value::string(value)},
                                             {"target", korvex::stringSet(target)},
                                             {"sensitive", sensitive},
                                             {"id", id}});
}

// An empty list gives an empty set, which is not the null set of emptyProject. With a null set the
// conversion drops every variable of the answer; with an empty one it records them.
Project withEnvironment(host::ValueList elems) {
  Project p = korvex::emptyProject();
  p.Environment = host::Value::set(envElemType(), std::move(elems));
  return p;
}

// The value defaults to empty, as for a sensitive variable, which the platform reports without its
// value. Branch and custom environments stay unset and are filled in by the tests that need them.
client::EnvironmentVariable record(const std::string& id, const std::string& key, const std::string& type,
                                   std::vector<std::string> target, const std::string& value = "") {
  client::EnvironmentVariable v;
  v.ID = id;
  v.Key = key;
  v.Type = type;
  v.Target = std::move(target);
  v.Value = value;
  return v;
}

// Reads one element through the schema, the same way as from a plan, so the tests start from items
// with proper null and known states.
korvex::EnvironmentItem item(const host::Value& v) {
  korvex::EnvironmentItem e;
  host::Diagnostics d;
  EXPECT_TRUE(host::readNested(*korvex::projectSchema().block.attribute("environment"), v, e, d));
  return e;
}

std::vector<korvex::EnvironmentItem> items(const Project& p) {
  auto r = korvex::environment(p);
  EXPECT_TRUE(r.ok()) << r.error().text();
  return r.value();
}

// The pointer goes into the vector passed in and is valid only while that vector lives unchanged,
// so callers keep the list in a variable. An ID that is not found gives a null pointer.
const korvex::EnvironmentItem* byID(const std::vector<korvex::EnvironmentItem>& xs, const std::string& id) {
  for (const auto& x : xs)
    if (x.ID.get() == id) return &x;
  return nullptr;
}

}  // namespace

TEST(ProjectModel, ValueTables) {
  // One day is 24 * 3600 = 86400 seconds. A text outside the table gives 0, and 0 reads back as
  // null, the unset state. A number of seconds without a name, such as 120, is spelled out in the
  // text so that it is not lost.
  EXPECT_EQ(korvex::toAPISkewProtection("1 day"), 86400);
  EXPECT_EQ(korvex::toAPISkewProtection("2 days"), 0);
  EXPECT_TRUE(korvex::fromAPISkewProtection(0).isNull());
  EXPECT_EQ(korvex::fromAPISkewProtection(43200).get(), "12 hours");
  EXPECT_EQ(korvex::fromAPISkewProtection(120).get(), "unknown - 120 seconds");
  // The two directions use different words for the same setting, so a value must pass through the
  // matching function. A deployment type that is not in the table is handed on unchanged.
  EXPECT_EQ(korvex::toAPIDeploymentType("standard_protection"), "prod_deployment_urls_and_all_previews");
  EXPECT_EQ(korvex::fromAPIDeploymentType("production"), "only_production_deployments");
  EXPECT_EQ(korvex::fromAPIDeploymentType("something"), "something");
  EXPECT_EQ(korvex::toAPIProtectionMode("trusted_ip_required"), "additional");
  EXPECT_EQ(korvex::fromAPIProtectionMode("exclusive"), "trusted_ip_optional");
}

TEST(ProjectModel, EnvironmentFromAnswer) {
  runtime::Context ctx;
  // Two planned sensitive variables with the same key and targets: both take
  // the first matching planned value; one with other targets its own.
  Project plan = withEnvironment({
      envElement("S", "first", {"production"}, host::Value::boolean(true)),
      envElement("S", "second", {"production"}, host::Value::boolean(true)),
      envElement("S", "third", {"preview", "development"}, host::Value::boolean(true)),
      envElement("PLAIN", "planned", {"production"}),
  });
  client::ProjectResponse r;
  r.ID = "p";
  // Sensitive entries carry no value, so it is looked up in the plan by key and targets. e3 lists
  // its targets in the opposite order to the plan and must still match, so they are compared as
  // sets.
  const std::vector<client::EnvironmentVariable> envs = {
      record("e1", "S", "sensitive", {"production"}),
      record("e3", "S", "sensitive", {"development", "preview"}),
      record("e4", "PLAIN", "encrypted", {"production"}, "from-api"),
      record("e5", "ORPHAN", "sensitive", {"production"}),
  };
  auto out = korvex::convertResponseToProject(ctx, r, plan, envs);
  ASSERT_TRUE(out.ok()) << out.error().text();
  auto got = items(out.value());
  // The result follows the answer, not the plan: four records give four items, and the planned
  // "second" has no counterpart.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(byID(got, "e1")->Value.get(), "first");
  EXPECT_EQ(byID(got, "e3")->Value.get(), "third");
  // The variable is not sensitive, so the platform's value wins over "planned". That is how a
  // change made outside the configuration becomes visible.
  EXPECT_EQ(byID(got, "e4")->Value.get(), "from-api");
  // No planned element has this key. The value becomes null and not an empty string, which would
  // look like a real value.
  EXPECT_TRUE(byID(got, "e5")->Value.isNull());
  EXPECT_TRUE(byID(got, "e1")->Sensitive.get());
  EXPECT_FALSE(byID(got, "e4")->Sensitive.get());
  EXPECT_TRUE(byID(got, "e1")->GitBranch.isNull());

  // No environment in the previous model: none in the result.
  auto none = korvex::convertResponseToProject(ctx, r, korvex::emptyProject(), envs);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().Environment.isNull());
}

// A variable that the platform reports without standard targets (or without
// custom environments) reads back with a null set there, never an empty set:
// an empty set would never match a configured element that leaves it out.
TEST(ProjectModel, MissingTargetsReadBackAsNull) {
  runtime::Context ctx;
  client::EnvironmentVariable onlyTargets = record("e1", "A", "encrypted", {"production"}, "x");
  client::EnvironmentVariable onlyCustom = record("e2", "B", "encrypted", {}, "y");
  onlyCustom.CustomEnvironmentIDs = {"env_1"};
  client::ProjectResponse r;
  auto out = korvex::convertResponseToProject(ctx, r, withEnvironment({}), {onlyTargets, onlyCustom});
  ASSERT_TRUE(out.ok());
  auto got = items(out.value());
  EXPECT_TRUE(byID(got, "e1")->CustomEnvironmentIDs.isNull());
  // Even a null carries its type. Without the set type the value would not fit the schema when the
  // state is written.
  EXPECT_EQ(byID(got, "e1")->CustomEnvironmentIDs.type()->kind, host::TypeKind::Set);
  EXPECT_TRUE(byID(got, "e2")->Target.isNull());
  EXPECT_EQ(korvex::knownStrings(byID(got, "e2")->CustomEnvironmentIDs), std::vector<std::string>{"env_1"});

  // The sensitive value is still found: a null set and no targets are the same.
  host::Value planned = host::Value::object(
      envElemType(), {{"key", host::Value::string("B")},
                      {"value", host::Value::string("kept")},
                      {"custom_environment_ids", korvex::stringSet({"env_1"})},
                      {"sensitive", host::Value::boolean(true)}});
  onlyCustom.Type = "sensitive";
  auto again = korvex::convertResponseToProject(ctx, r, withEnvironment({planned}), {onlyCustom});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(items(again.value())[0].Value.get(), "kept");
}

TEST(ProjectModel, ValuesKeptFromThePreviousModel) {
  runtime::Context ctx;
  client::ProjectResponse r;
  r.ID = "p";
  r.Name = "demo";
  r.TeamID = "";
  // Git comments are reported here although the plan does not mention them, to show that such a
  // setting does not slip into the state.
  r.GitComments = client::GitComments{true, false};
  r.PasswordProtection = client::PasswordProtection{"all"};
  // Two bypasses with different scopes: only the one for automation may be picked, and its map key
  // is the secret itself.
  r.ProtectionBypass = {{"generated0000000000000000000000a", {"automation-bypass"}}, {"other", {"preview"}}};
  r.SkewProtectionMaxAge = 86400;

  Project plan = korvex::emptyProject();
  // Nothing is reported for either command. The planned empty text is kept, so that plan and state
  // agree, while the planned "npm ci" gives way to null, which lets the difference show.
  plan.BuildCommand = std::string();
  plan.InstallCommand = std::string("npm ci");
  plan.PasswordProtection = korvex::PasswordProtectionWithPassword{std::string("all_deployments"),
                                                                    std::string("pw"), {}, {}};
  auto out = korvex::convertResponseToProject(ctx, r, plan, {});
  ASSERT_TRUE(out.ok());
  const Project& p = out.value();
  EXPECT_EQ(p.BuildCommand, host::String(std::string()));  // the API drops empty commands
  EXPECT_TRUE(p.InstallCommand.isNull());                  // a non-empty one is not kept
  EXPECT_TRUE(p.GitComments.isNull());                     // not configured: not recorded
  EXPECT_TRUE(p.TeamID.isNull());
  // The answer only says that a password is set and for which deployments. The password itself can
  // come only from the previous model.
  EXPECT_EQ(p.PasswordProtection->Password.get(), "pw");
  EXPECT_EQ(p.PasswordProtection->DeploymentType.get(), "all_deployments");
  // The answer has neither an authentication nor an OIDC section. The state gets the explicit
  // defaults "none", disabled and "global" instead of nulls.
  EXPECT_EQ(p.KorvexAuthentication->DeploymentType.get(), "none");
  EXPECT_EQ(p.OIDCTokenConfig->IssuerMode.get(), "global");
  EXPECT_FALSE(p.OIDCTokenConfig->Enabled.get());
  EXPECT_EQ(p.SkewProtection.get(), "1 day");
  EXPECT_TRUE(p.ProtectionBypassForAutomation.get());
  EXPECT_EQ(p.ProtectionBypassForAutomationSecret.get(), "generated0000000000000000000000a");
  EXPECT_TRUE(p.GitRepository.isNull());
  EXPECT_TRUE(p.ResourceConfig.isNull());

  // Import: nothing from a configuration; the password is known and empty.
  auto imported = korvex::convertResponseToProject(ctx, r, korvex::emptyProject(), {});
  ASSERT_TRUE(imported.ok());
  EXPECT_EQ(imported.value().PasswordProtection->Password, host::String(std::string()));
  EXPECT_TRUE(imported.value().BuildCommand.isNull());

  // A planned false bypass stays false, and a planned secret is kept.
  plan.ProtectionBypassForAutomation = false;
  plan.ProtectionBypassForAutomationSecret = std::string("mine");
  auto kept = korvex::convertResponseToProject(ctx, r, plan, {});
  EXPECT_FALSE(kept.value().ProtectionBypassForAutomation.get());
  // Separates a recorded false from an unknown value.
  EXPECT_TRUE(kept.value().ProtectionBypassForAutomation.isKnown());
  EXPECT_EQ(kept.value().ProtectionBypassForAutomationSecret.get(), "mine");

  // The state value is of the schema's type.
  EXPECT_TRUE(host::writeObject(korvex::projectSchema().block, p).type()->equals(*korvex::projectType()));
}

TEST(ProjectModel, DeployHooksOnlyWhenConfigured) {
  runtime::Context ctx;
  client::ProjectResponse r;
  r.Link = client::ProjectLink{};
  r.Link->Type = "github";
  r.Link->Org = "o";
  r.Link->Repo = "r";
  r.Link->DeployHooks = {{"n", "main", "https://hook/secret", "h1"}};
  Project plan = korvex::emptyProject();
  korvex::GitRepository repo;
  repo.Type = std::string("github");
  repo.Repo = std::string("o/r");
  // Null means that the configuration has no hooks. The hook in the answer must then stay out of
  // the state, which would otherwise differ from the configuration.
  repo.DeployHooks = host::Value::null(host::typeAt(korvex::projectType(),
                                                    host::Path{}.attr("git_repository").attr("deploy_hooks")));
  plan.GitRepository = repo;
  auto without = korvex::convertResponseToProject(ctx, r, plan, {});
  ASSERT_TRUE(without.ok());
  EXPECT_TRUE(without.value().GitRepository->DeployHooks.isNull());
  EXPECT_TRUE(without.value().GitRepository->ProductionBranch.isNull());

  // Unknown means that hooks are configured and their final values are still awaited, so this time
  // the conversion fills in the one from the answer. The type is taken over from the null value.
  repo.DeployHooks = host::Value::unknown(repo.DeployHooks.type());
  plan.GitRepository = repo;
  auto with = korvex::convertResponseToProject(ctx, r, plan, {});
  ASSERT_TRUE(with.ok());
  ASSERT_EQ(with.value().GitRepository->DeployHooks.length(), 1u);
  EXPECT_EQ(with.value().GitRepository->Repo.get(), "o/r");
}

TEST(ProjectModel, RequestsFromThePlan) {
  runtime::Context ctx;
  Project plan = korvex::emptyProject();
  plan.Name = std::string("demo");
  plan.SkewProtection = std::string("1 day");
  // The attribute supplies both the element type for the set and the layout for writing one
  // address, so the two cannot disagree. The note is a null string and must become an absent one
  // in the request.
  const host::Attribute& addresses = *korvex::projectSchema().block.attribute("trusted_ips")->nestedAttr("addresses");
  plan.TrustedIps = korvex::TrustedIps{
      std::string("only_production_deployments"),
      host::Value::set(addresses.valueType()->elem,
                       {host::writeNested(addresses, korvex::TrustedIpAddress{std::string("10.0.0.0/8"), host::String()})}),
      std::string("trusted_ip_optional")};
  client::UpdateProjectRequest u;
  host::Diagnostics d;
  // The third argument is the name the project has now. It equals the planned one, so the request
  // leaves the name out; with "old-name" further down it is sent as a rename.
  ASSERT_TRUE(korvex::toUpdateProjectRequest(ctx, plan, "demo", u, d));
  EXPECT_FALSE(u.Name.has_value());
  EXPECT_EQ(u.SkewProtectionMaxAge, 86400);
  // The plan has no OIDC section, yet the request carries the default, the same one that the
  // conversion from an answer records.
  EXPECT_EQ(u.OIDCTokenConfig->IssuerMode, "global");
  EXPECT_EQ(u.TrustedIps->DeploymentType, "production");
  EXPECT_EQ(u.TrustedIps->ProtectionMode, "exclusive");
  ASSERT_EQ(u.TrustedIps->Addresses.size(), 1u);
  EXPECT_FALSE(u.TrustedIps->Addresses[0].Note.has_value());
  ASSERT_TRUE(korvex::toUpdateProjectRequest(ctx, plan, "old-name", u, d));
  EXPECT_EQ(u.Name, "demo");

  // Settings only the update endpoint takes ask for the follow-up update.
  Project bare = korvex::emptyProject();
  EXPECT_FALSE(korvex::RequiresUpdateAfterCreation(bare));
  // Being set is not enough to need the second request. These two at true ask for none, while fork
  // protection at false does.
  bare.AutoAssignCustomDomains = true;
  bare.GitForkProtection = true;
  EXPECT_FALSE(korvex::RequiresUpdateAfterCreation(bare));
  bare.GitForkProtection = false;
  EXPECT_TRUE(korvex::RequiresUpdateAfterCreation(bare));
  // Set back to true so that the next expectation depends on the node version alone.
  bare.GitForkProtection = true;
  bare.NodeVersion = host::String::unknown();  // unknown counts as set
  EXPECT_TRUE(korvex::RequiresUpdateAfterCreation(bare));

  // The create request: sensitive flag to type, sets to lists.
  std::vector<korvex::EnvironmentItem> env = {
      item(envElement("A", "1", {"production"}, host::Value::boolean(true))),
      item(envElement("B", "2", {"preview"})),
  };
  client::CreateProjectRequest c;
  ASSERT_TRUE(korvex::toCreateProjectRequest(ctx, plan, env, c, d));
  ASSERT_EQ(c.EnvironmentVariables.size(), 2u);
  // The flag true becomes the type "sensitive"; a null flag, as on "B", becomes "encrypted".
  EXPECT_EQ(c.EnvironmentVariables[0].Type, "sensitive");
  EXPECT_EQ(c.EnvironmentVariables[1].Type, "encrypted");
  EXPECT_EQ(c.EnvironmentVariables[1].Target, std::vector<std::string>{"preview"});
  EXPECT_FALSE(c.EnvironmentVariables[1].GitBranch.has_value());
  // The same diagnostics object went through all the request conversions above, so this covers
  // each of them and not just the last.
  EXPECT_TRUE(d.items().empty());
}

TEST(EnvironmentItemTest, EqualIgnoresIDButNotSetStates) {
  korvex::EnvironmentItem a = item(envElement("K", "v", {"production"}, host::Value::boolean(false),
                                              host::Value::string("e1")));
  korvex::EnvironmentItem b = a;
  b.ID = std::string("e2");
  EXPECT_TRUE(korvex::equal(a, b));
  // Only the custom environments differ in substance here, since the changed ID is ignored. This
  // is the distinction that makes reading absent targets back as null necessary.
  b.CustomEnvironmentIDs = korvex::stringSet({});
  EXPECT_FALSE(korvex::equal(a, b));  // an empty set is not a null set
  b = a;
  b.Comment = std::string();  // null and empty comment texts are equal
  EXPECT_TRUE(korvex::equal(a, b));
  EXPECT_TRUE(host::writeNested(*korvex::projectSchema().block.attribute("environment"), a)
                  .type()
                  ->equals(*envElemType()));
}

// ---------------------------------------------------------------- the resource

namespace {

// Goes through configure, as a host would, so the resource gets its client from the provider data.
// The default team is a record with nothing but an ID, which the plan check test depends on.
std::unique_ptr<host::Resource> configuredResource(const std::string& url, const std::string& defaultTeam = "") {
  auto res = korvex::newProjectResource();
  auto c = std::make_shared<client::Client>(kToken, url);
  if (!defaultTeam.empty()) {
    client::Team team;
    team.ID = defaultTeam;
    c->setTeam(team);
  }
  host::Diagnostics d;
  res->configure(host::ProviderData(korvex::ClientPtr(c)), d);
  EXPECT_TRUE(d.items().empty());
  return res;
}

const host::Block& projectBlock() { return korvex::projectSchema().block; }

// Pairs the written value with the block it was written from, in the form the plan, read and
// delete calls take.
host::ObjectValue projectValue(const Project& p) {
  return {host::writeObject(projectBlock(), p), &projectBlock()};
}

}  // namespace

TEST_F(Platform, SensitivePolicyAtPlanTime) {
  lp().seed(R"({"teams":[{"id":"t_on","slug":"on","name":"On","sensitiveEnvironmentVariablePolicy":"on"},
                         {"id":"t_off","slug":"off","name":"Off","sensitiveEnvironmentVariablePolicy":"off"},
                         {"id":"t_none","slug":"none","name":"None"}]})");
  struct Case {
    const char* team;
    host::Value sensitive;  // the new element's flag
    size_t wantErrors;
    size_t wantTeamReads;
  };
  // The team is read only when a new element says false outright. A null or true flag needs no
  // lookup, so even the team with the policy "on" sees no request. Of the three teams that are
  // read, only the one with "on" gives an error.
  const Case cases[] = {
      {"t_on", host::Value::boolean(false), 1, 1},
      {"t_on", host::Value::null(host::Type::boolean()), 0, 0},
      {"t_on", host::Value::boolean(true), 0, 0},
      {"t_off", host::Value::boolean(false), 0, 1},
      {"t_none", host::Value::boolean(false), 0, 1},
  };
  auto res = configuredResource(lp().url());
  for (const Case& c : cases) {
    // The log is not cleared between the cases, so each one counts the difference.
    const size_t before = lp().requests("^/v2/teams/").size();
    // "OLD" is explicitly not sensitive too, but it has an ID and so exists already. It must add
    // no error, which is why the strictest case expects one and not two.
    Project plan = withEnvironment({envElement("K", "v", {"production"}, c.sensitive),
                                    envElement("OLD", "v", {"production"}, host::Value::boolean(false),
                                               host::Value::string("e_existing"))});
    plan.Name = std::string("demo");
    plan.TeamID = std::string(c.team);
    host::ModifyPlanResponse resp(projectBlock(), korvex::projectType());
    resp.plan = projectValue(plan);
    res->modifyPlan(ctx, host::ModifyPlanRequest{}, resp);
    EXPECT_EQ(resp.diags.errorCount(), c.wantErrors) << c.team;
    EXPECT_EQ(lp().requests("^/v2/teams/").size() - before, c.wantTeamReads) << c.team;
    if (c.wantErrors) {
      const host::Diagnostic& d = resp.diags.items()[0];
      EXPECT_EQ(d.summary, "Project Invalid");
      ASSERT_TRUE(d.path.has_value());
      // The path leads from the attribute through the set element to its flag. A set has no
      // positions, so the element is identified by its whole value, and its key shows that "K" is
      // blamed and not "OLD".
      ASSERT_EQ(d.path->steps.size(), 3u);
      EXPECT_EQ(d.path->steps[0].name, "environment");
      EXPECT_EQ(d.path->steps[1].elem->attr("key")->asString(), "K");
      EXPECT_EQ(d.path->steps[2].name, "sensitive");
    }
  }

  // No team ID in the plan: the provider's default team, without a request.
  auto withDefault = configuredResource(lp().url(), "t_on");
  const size_t before = lp().requests("^/v2/teams/").size();
  Project plan = withEnvironment({envElement("K", "v", {"production"}, host::Value::boolean(false))});
  plan.Name = std::string("demo");
  host::ModifyPlanResponse resp(projectBlock(), korvex::projectType());
  resp.plan = projectValue(plan);
  withDefault->modifyPlan(ctx, host::ModifyPlanRequest{}, resp);
  EXPECT_TRUE(resp.diags.items().empty());  // the default team record holds no policy
  EXPECT_EQ(lp().requests("^/v2/teams/").size(), before);
}

TEST_F(Platform, ReadDeleteAndImportEdges) {
  auto res = configuredResource(lp().url());
  Project prior = korvex::emptyProject();
  prior.ID = std::string("gone");
  prior.Name = std::string("demo");

  host::StateResponse read(projectBlock(), korvex::projectType());
  // The project does not exist on the platform. Read answers with a null state and no error, which
  // tells the host that the object is gone, so it can plan to create it again.
  res->read(ctx, host::ReadRequest{projectValue(prior), ""}, read);
  EXPECT_TRUE(read.diags.items().empty());
  EXPECT_TRUE(read.state.isNull());

  host::StateResponse del(projectBlock(), korvex::projectType());
  // The goal of a delete is already reached when the project is not found, so no error is reported
  // and removing a project twice works.
  res->remove(ctx, host::DeleteRequest{projectValue(prior)}, del);
  EXPECT_TRUE(del.diags.items().empty());

  // Counted before and after the import, to show that an ID with three parts is turned down by its
  // form alone, before anything is sent.
  const size_t before = lp().requests("").size();
  host::StateResponse imp(projectBlock(), korvex::projectType());
  res->importState(ctx, host::ImportRequest{"a/b/c"}, imp);
  ASSERT_EQ(imp.diags.errorCount(), 1u);
  EXPECT_EQ(imp.diags.items()[0].summary, "Error importing project");
  EXPECT_EQ(imp.diags.items()[0].detail,
            "Invalid id 'a/b/c' specified. should be in format \"team_id/project_id\" or \"project_id\"");
  EXPECT_EQ(lp().requests("").size(), before);

  host::StateResponse missing(projectBlock(), korvex::projectType());
  // The form is valid here, so the project is looked up. Unlike in read, not-found is an error,
  // because an import has nothing to record without the project.
  res->importState(ctx, host::ImportRequest{"team_local/gone"}, missing);
  ASSERT_EQ(missing.diags.errorCount(), 1u);
  EXPECT_EQ(missing.diags.items()[0].summary, "Error reading project");
  EXPECT_EQ(missing.diags.items()[0].detail,
            "Could not get project team_local gone, unexpected error: unable to get project: not_found - Project "
            "not found: gone");
}
