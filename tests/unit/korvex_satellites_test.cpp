// The resources that hang off a project: domains, custom environments,
// deployment retention, single and batched project environment variables and
// shared environment variables. Request shapes, conversions, plan checks and
// the update diff of the batch resource, against a scripted server.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/projects/custom_environment.h"
#include "client/projects/deployment_retention.h"
#include "client/projects/project_domain.h"
#include "client_fake_server.h"
#include "korvex/common.h"
#include "korvex/environment/environment_item.h"
#include "korvex/environment/project_environment_variable.h"
#include "korvex/environment/project_environment_variables.h"
#include "korvex/environment/shared_environment_variable.h"
#include "korvex/factories.h"
#include "korvex/projects/custom_environment.h"
#include "korvex/projects/project_deployment_retention.h"
#include "korvex/projects/project_domain.h"
#include "support/json_decode.h"

using testing_support::FakeServer;

namespace {

// Each client the tests build gets this token. The scripted handlers look at the method and path
// at most, so its text has no effect on the answers.
constexpr const char* kToken = "abcdefghijklmnopqrstuvwx";

// Builds the answer for good and bad statuses alike: errors carry the JSON content type too, so a
// case picks success or failure by status and body alone.
FakeServer::Reply json(int status, std::string body) {
  FakeServer::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

// Routes "METHOD path" (query left out) to canned answers; unknown routes 404.
FakeServer::Handler routes(std::map<std::string, FakeServer::Reply> table) {
  // The table is moved into the closure, so the handler owns its answers and can outlive the
  // temporaries it was built from. A route gives the same answer however often it is asked; a test
  // that cares about order or repetition has to look at srv.seen().
  return [table = std::move(table)](const FakeServer::Seen& s) {
    // A target such as "/v2/projects/set?teamId=team_1" is looked up as "/v2/projects/set".
    // Without a '?', find returns npos and substr keeps the whole target. Query parameters
    // therefore never influence routing and must be checked on the recorded request.
    std::string path = s.target.substr(0, s.target.find('?'));
    auto it = table.find(s.method + " " + path);
    // Tests also use this fallback on purpose: with an empty table each request is answered as if
    // the object did not exist, and the request is still recorded.
    if (it == table.end()) return json(404, R"({"error":{"code":"not_found","message":"no route"}})");
    return it->second;
  };
}

// Bodies are compared as parsed values, not as text, so the line breaks and indentation of the raw
// string literals play no part in the comparison.
client::json parse(const std::string& s) { return client::json::parse(s); }

// A resource or data source configured with a client of a scripted server.
template <class T>
struct Fixture {
  // Declared before obj and therefore destroyed after it: obj is handed a client that points at
  // this server's URL, and the server should still exist while obj goes away.
  FakeServer srv;
  std::unique_ptr<T> obj;
  runtime::Context ctx;

  // Takes ownership of the object and brings it to the state in which its operations can be
  // called: install the handler, build a client on the server's URL, give that client its default
  // team, then pass it through configure. An empty defaultTeam gives a team with an empty ID, and
  // no policy means the team has none set.
  Fixture(std::unique_ptr<T> o, FakeServer::Handler h, const std::string& defaultTeam = "",
          const std::optional<std::string>& policy = std::nullopt)
      : obj(std::move(o)) {
    srv.setHandler(std::move(h));
    auto c = std::make_shared<client::Client>(kToken, srv.url());
    // The default team is filled in by hand instead of being fetched, so setting up costs no
    // request and calls() starts from zero. Tests that expect zero calls depend on that.
    client::Team team;
    team.ID = defaultTeam;
    team.SensitiveEnvironmentVariablePolicy = policy;
    c->setTeam(team);
    host::Diagnostics d;
    obj->configure(host::ProviderData(korvex::ClientPtr(c)), d);
    EXPECT_TRUE(d.items().empty());
  }
  // Counts what reached the server, whoever sent it. A second client built on srv.url() is
  // included, and so are requests that ended in the fallback 404.
  size_t calls() const { return srv.seen().size(); }
};

host::TypeRef typeOf(const host::Schema& s) { return s.valueType(); }

}  // namespace

// ---------------------------------------------------------------- domains

TEST(ProjectDomain, RequestShapes) {
  client::CreateProjectDomainRequest create;
  create.Name = "www.example.com";
  EXPECT_EQ(parse(client::toJSON(create)), parse(R"({"name":"www.example.com"})"));

  // Every planned value that is null is sent as null (and so cleared), except
  // the custom environment, which is left out.
  korvex::ProjectDomain plan;
  plan.Domain = std::string("www.example.com");
  plan.GitBranch = std::string("staging");
  auto update = parse(client::toJSON(korvex::toUpdateProjectDomainRequest(plan)));
  EXPECT_EQ(update, parse(R"({"gitBranch":"staging","redirect":null,"redirectStatusCode":null})"));

  // Turns the first request around: the branch goes back to null and must still appear in the body
  // as null, while the custom environment appears now that it has a value.
  plan.GitBranch = host::String();
  plan.CustomEnvironmentID = std::string("env_1");
  plan.Redirect = std::string("example.com");
  plan.RedirectStatusCode = int64_t{308};
  update = parse(client::toJSON(korvex::toUpdateProjectDomainRequest(plan)));
  EXPECT_EQ(update, parse(R"({"gitBranch":null,"customEnvironmentId":"env_1","redirect":"example.com",
                              "redirectStatusCode":308})"));
}

// The answer has no ID of its own, so the model's ID is taken from the name. Members missing from
// the JSON (custom environment, team) end up null just like the redirect members that are null
// explicitly.
TEST(ProjectDomain, ConversionKeepsIDEqualToDomain) {
  client::ProjectDomainResponse r;
  std::string err;
  ASSERT_TRUE(testing_support::fromJSON(R"({"name":"a.example.com","projectId":"prj_1","redirect":null,
                                   "redirectStatusCode":null,"gitBranch":"dev"})",
                                        r, err))
      << err;
  auto m = korvex::convertResponseToProjectDomain(r);
  EXPECT_EQ(m.ID.get(), "a.example.com");
  EXPECT_EQ(m.Domain.get(), "a.example.com");
  EXPECT_EQ(m.GitBranch.get(), "dev");
  EXPECT_TRUE(m.Redirect.isNull());
  EXPECT_TRUE(m.RedirectStatusCode.isNull());
  EXPECT_TRUE(m.CustomEnvironmentID.isNull());
  EXPECT_TRUE(m.TeamID.isNull());
}

// Create reads the project before it posts the domain. A branch equal to the project's production
// branch is refused, and so is a project that does not exist, both without a POST. A project read
// that fails in another way does not block creation: the 500 case posts the domain even though its
// branch is "main".
TEST(ProjectDomain, CreateChecksTheProjectFirst) {
  struct Case {
    int projectStatus;
    const char* project;     // the project answer
    const char* gitBranch;
    const char* summary;     // expected error, nullptr for success
    size_t domainCalls;
  };
  const Case cases[] = {
      {200, R"({"id":"prj_1","name":"p","link":{"type":"github","productionBranch":"main"}})", "main",
       "Error adding domain to project", 0},
      {404, R"({"error":{"code":"not_found","message":"gone"}})", "dev", "Error creating project domain", 0},
      {500, R"({"error":{"code":"boom","message":"down"}})", "main", nullptr, 1},
      {200, R"({"id":"prj_1","name":"p","link":{"type":"github","productionBranch":"main"}})", "dev", nullptr, 1},
  };
  for (const Case& c : cases) {
    Fixture<host::Resource> f(
        korvex::newProjectDomainResource(),
        routes({{"GET /v10/projects/prj_1", json(c.projectStatus, c.project)},
                {"POST /v10/projects/prj_1/domains",
                 json(200, std::string(R"({"name":"a.example.com","projectId":"prj_1","gitBranch":")") +
                               c.gitBranch + "\"}")}}));
    korvex::ProjectDomain plan;
    plan.Domain = std::string("a.example.com");
    plan.ProjectID = std::string("prj_1");
    plan.GitBranch = std::string(c.gitBranch);
    // Team and ID are unknown, as for values that are settled during creation. On success the ID
    // is expected to be the domain name from the answer.
    plan.TeamID = host::String::unknown();
    plan.ID = host::String::unknown();
    const host::Schema& schema = korvex::projectDomainSchema();
    host::StateResponse resp(schema.block, schema.valueType());
    f.obj->create(f.ctx,
                  host::CreateRequest{{}, host::ObjectValue(host::writeObject(schema.block, plan), &schema.block)},
                  resp);
    size_t domainCalls = 0;
    // Adds 1 for each POST and 0 otherwise. The project read is a GET and stays out of the count,
    // so the number shows whether creation got past the project check.
    for (const auto& s : f.srv.seen()) domainCalls += s.method == "POST";
    EXPECT_EQ(domainCalls, c.domainCalls) << c.projectStatus << " " << c.gitBranch;
    if (c.summary) {
      // Fatal on purpose, because the next line indexes the first diagnostic and needs it to
      // exist.
      ASSERT_EQ(resp.diags.errorCount(), 1u);
      EXPECT_EQ(resp.diags.items()[0].summary, c.summary);
    } else {
      EXPECT_FALSE(resp.diags.hasError());
      EXPECT_EQ(resp.state.attr("id")->asString(), "a.example.com");
    }
  }
}

// ---------------------------------------------------------------- custom environments

TEST(CustomEnvironment, RequestsAndEndpoints) {
  // One answer serves each request whatever its method, so the test can concentrate on what was
  // sent. The slug in the answer stays "qa" even after the rename; the new name is checked in the
  // request body.
  Fixture<host::Resource> f(korvex::newCustomEnvironmentResource(), [](const FakeServer::Seen& s) {
    return json(200, R"({"id":"env_1","slug":"qa","description":"","branchMatcher":null})");
  });
  // The endpoint functions take a client directly, and the fixture's own is held by the resource.
  // This second client talks to the same server, so its requests land in the same record.
  client::Client c(kToken, f.srv.url());

  korvex::CustomEnvironment m;
  m.ProjectID = std::string("prj_1");
  m.Name = std::string("qa2");
  // An empty description is a value and is sent as "". Branch tracking, which is not set here, is
  // left out of the create body, whereas the update body further down carries it as a null
  // matcher.
  m.Description = std::string("");
  host::Diagnostics d;
  bool ok = false;
  auto create = korvex::toCreateRequest(m, d, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(parse(client::toJSON(create)), parse(R"({"slug":"qa2","description":""})"));

  // A rename goes to the path of the old name, the new name in the body; an
  // environment without tracking sends a null matcher.
  auto update = korvex::toUpdateRequest(m, "qa", d, ok);
  ASSERT_TRUE(ok);
  auto out = client::UpdateCustomEnvironment(c, f.ctx, update);
  ASSERT_TRUE(out.ok()) << out.error().text();
  ASSERT_TRUE(client::DeleteCustomEnvironment(c, f.ctx, {"", "prj_1", "qa2"}).ok());

  auto seen = f.srv.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PATCH");
  EXPECT_EQ(seen[0].target, "/v1/projects/prj_1/custom-environments/qa");
  EXPECT_EQ(parse(seen[0].body), parse(R"({"slug":"qa2","description":"","branchMatcher":null})"));
  EXPECT_EQ(seen[1].method, "DELETE");
  EXPECT_EQ(seen[1].target, "/v1/projects/prj_1/custom-environments/qa2");
  // The delete carries a JSON body that also asks for the removal of environment variables left
  // unassigned, which is why the content type is checked on this request too.
  EXPECT_EQ(parse(seen[1].body), parse(R"({"deleteUnassignedEnvironmentVariables":true})"));
  EXPECT_EQ(seen[1].header("content-type"), "application/json");

  // The answer's team is written as a known value, also when empty.
  auto model = korvex::convertResponseToModel(out.value());
  EXPECT_TRUE(model.TeamID.isKnown());
  EXPECT_EQ(model.TeamID.get(), "");
  // The scripted answer names no project, so this value has to be carried over from the request.
  EXPECT_EQ(model.ProjectID.get(), "prj_1");
  EXPECT_TRUE(model.BranchTracking.isNull());
}

// ---------------------------------------------------------------- deployment retention

TEST(DeploymentRetention, PeriodTables) {
  // Labels exist for exact day counts only and nothing is rounded: 45 lies between 30 ("1m") and
  // 60 ("2m") but yields an empty label, as does 0. 36500 days is the number that stands for
  // "unlimited".
  const std::pair<int64_t, const char*> days[] = {{1, "1d"},   {7, "1w"},   {30, "1m"}, {60, "2m"},
                                                  {90, "3m"},  {180, "6m"}, {365, "1y"}, {36500, "unlimited"},
                                                  {45, ""},    {0, ""}};
  for (const auto& [d, label] : days) EXPECT_EQ(client::retentionLabel(d), label) << d;
  EXPECT_EQ(client::retentionDays("1m"), 30);
  EXPECT_EQ(client::retentionDays("unlimited"), 36500);
  // An unknown label gives 0 instead of an error. Since 0 has no label either, converting it back
  // gives an empty string, not the text that came in.
  EXPECT_EQ(client::retentionDays("5y"), 0);
  EXPECT_EQ(client::retentionDays(""), 0);
}

TEST(DeploymentRetention, Endpoints) {
  // Reading and writing use different endpoints: the periods are read from the project as day
  // counts and written as labels. The two projects cover a missing expiration ("bare") and a
  // mixture with one unlabelled count ("set"), and the PATCH answer includes a label that is not
  // in the table.
  Fixture<host::Resource> f(
      korvex::newProjectDeploymentRetentionResource(),
      routes({{"GET /v2/projects/bare", json(200, R"({"id":"bare","deploymentExpiration":null})")},
              {"GET /v2/projects/set",
               json(200, R"({"id":"set","deploymentExpiration":{"expirationDays":45,"expirationDaysProduction":365,
                             "expirationDaysCanceled":30,"expirationDaysErrored":36500}})")},
              {"PATCH /v9/projects/set/deployment-expiration",
               json(200, R"({"deploymentExpiration":{"expiration":"1m","expirationProduction":"1y",
                             "expirationCanceled":"unlimited","expirationErrored":"bogus"}})")}}));
  client::Client c(kToken, f.srv.url());

  auto bare = client::GetDeploymentRetention(c, f.ctx, "bare", "");
  ASSERT_TRUE(bare.ok()) << bare.error().text();
  // A project whose expiration is null counts as keeping its deployments without limit, so the
  // four periods become "unlimited" instead of null or empty.
  auto unlimited = korvex::convertResponseToDeploymentRetention(bare.value(), std::string("bare"), host::String());
  for (const auto* v : {&unlimited.ExpirationPreview, &unlimited.ExpirationProduction,
                        &unlimited.ExpirationCanceled, &unlimited.ExpirationErrored})
    EXPECT_EQ(v->get(), "unlimited");

  auto set = client::GetDeploymentRetention(c, f.ctx, "set", "team_1");
  ASSERT_TRUE(set.ok());
  auto labels = korvex::convertResponseToDeploymentRetention(set.value(), std::string("set"), host::String());
  // A count without a label is stored as a known empty string. It is neither null nor turned into
  // "unlimited", so it stays distinct from a project with no expiration at all.
  EXPECT_TRUE(labels.ExpirationPreview.isKnown());
  EXPECT_EQ(labels.ExpirationPreview.get(), "");  // 45 days has no label
  EXPECT_EQ(labels.ExpirationProduction.get(), "1y");

  korvex::ProjectDeploymentRetention plan;
  // Just one period is planned. The recorded body must contain that member alone, so the other
  // three are left out and not sent as null.
  plan.ExpirationPreview = std::string("1m");
  auto updated = client::UpdateDeploymentRetention(
      c, f.ctx, {korvex::toDeploymentRetentionRequest(plan), "set", ""});
  ASSERT_TRUE(updated.ok()) << updated.error().text();
  // The client turns the labels of the answer back into days: "1m" gives 30, "1y" gives 365, and
  // the unknown "bogus" gives 0 without making the call fail.
  EXPECT_EQ(updated.value().ExpirationPreview, 30);
  EXPECT_EQ(updated.value().ExpirationProduction, 365);
  EXPECT_EQ(updated.value().ExpirationErrored, 0);
  ASSERT_TRUE(client::DeleteDeploymentRetention(c, f.ctx, "set", "").ok());

  auto seen = f.srv.seen();
  ASSERT_EQ(seen.size(), 4u);
  // The routing ignores the query, so this is where it shows that the team passed to the read
  // reaches the platform. The indexes follow the order of the calls above: two reads, the update,
  // the delete.
  EXPECT_EQ(seen[1].target, "/v2/projects/set?teamId=team_1");
  EXPECT_EQ(parse(seen[2].body), parse(R"({"expiration":"1m"})"));
  // Deleting the retention resets it: the request sets the four periods to "unlimited", the same
  // state that the project without an expiration converts to.
  EXPECT_EQ(parse(seen[3].body), parse(R"({"expiration":"unlimited","expirationProduction":"unlimited",
                                          "expirationCanceled":"unlimited","expirationErrored":"unlimited"})"));
}

// The client has a default team while the plan's team is unknown. The state must end with a null
// team, so that the provider's default is not written down as if it had been configured on the
// resource.
TEST(DeploymentRetention, CreateWithoutTeamStoresNull) {
  Fixture<host::Resource> f(
      korvex::newProjectDeploymentRetentionResource(),
      routes({{"GET /v10/projects/prj_1", json(200, R"({"id":"prj_1","name":"p"})")},
              {"PATCH /v9/projects/prj_1/deployment-expiration",
               json(200, R"({"deploymentExpiration":{"expiration":"1m","expirationProduction":"unlimited",
                             "expirationCanceled":"unlimited","expirationErrored":"unlimited"}})")}}),
      "team_default");
  korvex::ProjectDeploymentRetention plan;
  plan.ExpirationPreview = std::string("1m");
  plan.ExpirationProduction = plan.ExpirationCanceled = plan.ExpirationErrored = std::string("unlimited");
  plan.ProjectID = std::string("prj_1");
  plan.TeamID = host::String::unknown();
  const host::Schema& schema = korvex::projectDeploymentRetentionSchema();
  host::StateResponse resp(schema.block, schema.valueType());
  f.obj->create(f.ctx, host::CreateRequest{{}, {host::writeObject(schema.block, plan), &schema.block}}, resp);
  ASSERT_FALSE(resp.diags.hasError());
  EXPECT_TRUE(resp.state.attr("team_id")->isNull());
  EXPECT_EQ(resp.state.attr("expiration_preview")->asString(), "1m");
}

// ---------------------------------------------------------------- import IDs

TEST(SatelliteImport, MalformedIDsAreRefusedWithoutACall) {
  struct Case {
    // A function pointer rather than an object, so that each case builds a fresh resource and
    // hands its ownership to the fixture.
    std::unique_ptr<host::Resource> (*factory)();
    const char* id;
    const char* summary;
    const char* forms;
  };
  // Each ID has a number of parts that the resource does not accept: "only" and "one" are too
  // short, "a/b/c/d" has four parts where two or three are allowed, and "a/b/c" has three where
  // the retention takes one or two. The message must list the accepted forms of that particular
  // resource.
  const Case cases[] = {
      {korvex::newProjectDomainResource, "only", "Error importing project domain",
       "\"team_id/project_id/domain\" or \"project_id/domain\""},
      {korvex::newCustomEnvironmentResource, "a/b/c/d", "Error importing Custom Environment",
       "\"team_id/project_id/custom_environment_name\" or \"project_id/custom_environment_name\""},
      {korvex::newProjectDeploymentRetentionResource, "a/b/c", "Error importing project deployment retention",
       "\"team_id/project_id\" or \"project_id\""},
      {korvex::newProjectEnvironmentVariableResource, "one", "Error importing project environment variable",
       "\"team_id/project_id/env_id\" or \"project_id/env_id\""},
      {korvex::newSharedEnvironmentVariableResource, "a/b/c", "Error importing shared environment variable",
       "\"team_id/env_id\""},
  };
  for (const Case& c : cases) {
    // The table is empty, yet a request would still be counted. Zero calls at the end therefore
    // proves that the ID was refused before anything was looked up.
    Fixture<host::Resource> f(c.factory(), routes({}));
    host::StateResponse resp;
    f.obj->importState(f.ctx, host::ImportRequest{c.id}, resp);
    ASSERT_EQ(resp.diags.errorCount(), 1u) << c.summary;
    EXPECT_EQ(resp.diags.items()[0].summary, c.summary);
    EXPECT_EQ(resp.diags.items()[0].detail,
              std::string("Invalid id '") + c.id + "' specified. should be in format " + c.forms);
    EXPECT_EQ(f.calls(), 0u) << c.summary;
  }
}

// ---------------------------------------------------------------- single project variable

TEST(ProjectEnvironmentVariable, RequestsAndConversion) {
  korvex::ProjectEnvironmentVariable m;
  m.Key = std::string("API_URL");
  m.Value = std::string("https://x");
  m.Target = std::vector<std::string>{"production"};
  // Unknown is a third state beside null and a value. Unknown custom environments are left out of
  // the body, and an unknown sensitive flag is treated like false, which gives the type
  // "encrypted".
  m.CustomEnvironmentIDs = host::Tri<std::vector<std::string>>::unknown();
  m.Sensitive = host::Bool::unknown();
  m.GitBranch = std::string("");
  m.ProjectID = std::string("prj_1");
  auto body = parse(client::toJSON(korvex::toCreateEnvironmentVariableRequest(m).EnvironmentVariable));
  EXPECT_EQ(body.at("type"), "encrypted");
  EXPECT_EQ(body.at("gitBranch"), "");  // an empty branch is sent
  EXPECT_FALSE(body.contains("customEnvironmentIds"));
  // A null branch is left out when creating, in contrast to the empty string above, which is sent.
  // Update differs again and sends null for it.
  m.GitBranch = host::String();
  m.Sensitive = true;
  body = parse(client::toJSON(korvex::toCreateEnvironmentVariableRequest(m).EnvironmentVariable));
  EXPECT_FALSE(body.contains("gitBranch"));
  EXPECT_EQ(body.at("type"), "sensitive");
  // An update without a branch takes a branch set before away.
  auto update = parse(client::toJSON(korvex::toUpdateEnvironmentVariableRequest(m)));
  EXPECT_TRUE(update.at("gitBranch").is_null());

  // A sensitive record keeps the value given; another takes the platform's.
  client::EnvironmentVariable r;
  r.Key = "API_URL";
  r.Value = "";
  r.Type = "sensitive";
  r.ID = "env_1";
  korvex::ProjectEnvironmentVariable from;
  from.ProjectID = std::string("prj_1");
  // An unknown value makes the source visible: for a sensitive record the model's value is carried
  // over untouched, even though the record holds an empty string and the model has nothing usable
  // yet.
  from.Value = host::String::unknown();
  auto kept = korvex::convertResponseToProjectEnvironmentVariable(from, r);
  EXPECT_TRUE(kept.Value.isUnknown());
  EXPECT_TRUE(kept.Sensitive.get());
  EXPECT_TRUE(kept.Target.isKnown());  // an empty known set at the top level
  EXPECT_TRUE(kept.Target.get().empty());
  r.Type = "encrypted";
  r.Value = "https://y";
  // For a type other than sensitive the record wins over "old". The batch conversion is stricter:
  // there an encrypted record replaces the model's value only when it is marked as decrypted.
  from.Value = std::string("old");
  auto read = korvex::convertResponseToProjectEnvironmentVariable(from, r);
  EXPECT_EQ(read.Value.get(), "https://y");
  EXPECT_FALSE(read.Sensitive.get());
}

// With the policy "on", a variable that is explicitly not sensitive is refused while planning. A
// flag left null passes, and so does true, and neither causes a request. The team is read just
// when the flag is false and the configuration names a team; otherwise the policy the client
// already holds is enough.
TEST(ProjectEnvironmentVariable, SensitivePolicyAtPlanTime) {
  struct Case {
    host::Bool sensitive;
    const char* teamID;  // configured team, "" for the provider's
    size_t wantErrors;
    size_t wantCalls;
  };
  const Case cases[] = {
      {false, "", 1, 0},          // the default team's policy, no request
      {false, "team_on", 1, 1},   // the configured team is read
      {host::Bool(), "team_on", 0, 0},
      {true, "team_on", 0, 0},
  };
  for (const Case& c : cases) {
    Fixture<host::Resource> f(
        korvex::newProjectEnvironmentVariableResource(), [](const FakeServer::Seen&) {
          return json(200, R"({"id":"team_on","slug":"on","sensitiveEnvironmentVariablePolicy":"on"})");
        },
        "team_default", std::string("on"));
    korvex::ProjectEnvironmentVariable config;
    config.Key = std::string("K");
    config.Value = std::string("v");
    config.ProjectID = std::string("prj_1");
    config.Sensitive = c.sensitive;
    // Tests the first character, so "" leaves the team null in the configuration and the
    // provider's default team applies.
    if (*c.teamID) config.TeamID = std::string(c.teamID);
    const host::Schema& schema = korvex::projectEnvironmentVariableSchema();
    const host::Value v = host::writeObject(schema.block, config);
    host::ModifyPlanResponse resp(schema.block, schema.valueType());
    // Configuration and plan are the same value here, so the outcome depends on the flag and the
    // team and not on a difference between the two.
    resp.plan = v;
    f.obj->modifyPlan(f.ctx, host::ModifyPlanRequest{{v, &schema.block}, {}}, resp);
    EXPECT_EQ(resp.diags.errorCount(), c.wantErrors) << c.teamID;
    EXPECT_EQ(f.calls(), c.wantCalls) << c.teamID;
    if (c.wantErrors) {
      EXPECT_EQ(resp.diags.items()[0].summary, "Project Environment Variable Invalid");
      // The error has to point at the attribute and not at the whole resource, so that the user is
      // led to the setting to change.
      EXPECT_EQ(resp.diags.items()[0].path->toString(), "sensitive");
    }
  }
}

// ---------------------------------------------------------------- batch of project variables

namespace {

// Builds one batch element with short forms for absence: an empty id means not created yet and
// becomes unknown, and an empty target or custom list becomes a null set, not an empty one. The
// converted records use null sets as well, and a set that is empty on one side and null on the
// other would count as a difference.
korvex::EnvironmentItem item(const char* id, const char* key, const char* value,
                             std::vector<std::string> target, std::vector<std::string> custom = {},
                             host::Bool sensitive = false) {
  korvex::EnvironmentItem e;
  e.ID = *id ? host::String(id) : host::String::unknown();
  e.Key = std::string(key);
  e.Value = std::string(value);
  e.Target = target.empty() ? host::Value::null(korvex::stringSetType()) : korvex::stringSet(target);
  e.CustomEnvironmentIDs = custom.empty() ? host::Value::null(korvex::stringSetType()) : korvex::stringSet(custom);
  e.Sensitive = sensitive;
  e.Comment = std::string("");
  return e;
}

// Writes each item through the schema's "variables" attribute and collects the results in a set of
// environmentItemType(). That works as long as this type equals the element type in the schema,
// which ElementTypeMatchesTheSchema checks.
korvex::ProjectEnvironmentVariables batch(const std::vector<korvex::EnvironmentItem>& items) {
  host::ValueList elems;
  const host::Attribute& variables = *korvex::projectEnvironmentVariablesSchema().block.attribute("variables");
  for (const auto& e : items) elems.push_back(host::writeNested(variables, e));
  korvex::ProjectEnvironmentVariables m;
  m.ProjectID = std::string("prj_1");
  m.TeamID = host::String();
  m.Variables = host::Value::set(korvex::environmentItemType(), std::move(elems));
  return m;
}

const host::Schema& batchSchema() { return korvex::projectEnvironmentVariablesSchema(); }

host::ObjectValue batchValue(const korvex::ProjectEnvironmentVariables& m) {
  return {host::writeObject(batchSchema().block, m), &batchSchema().block};
}

host::StateResponse batchResponse() { return host::StateResponse(batchSchema().block, batchSchema().valueType()); }

// The defaults describe an encrypted variable whose plain text was not returned: "cipher" takes
// the place of the encrypted text and decrypted is false. Cases for sensitive or decrypted records
// pass their own value.
client::EnvironmentVariable record(const char* id, const char* key, std::vector<std::string> target,
                                   std::vector<std::string> custom, const char* type, const char* value = "cipher",
                                   bool decrypted = false) {
  client::EnvironmentVariable r;
  r.ID = id;
  r.Key = key;
  r.Target = std::move(target);
  r.CustomEnvironmentIDs = std::move(custom);
  r.Type = type;
  r.Value = value;
  r.Decrypted = decrypted;
  return r;
}

// Returns the first element with that key, or nullptr when there is none. The pointer refers into
// the set passed in and is good only while that set lives.
const host::Value* elementWithKey(const host::Value& set, const std::string& key) {
  for (const host::Value& e : set.elements())
    if (e.attr("key")->asString() == key) return &e;
  return nullptr;
}

}  // namespace

TEST(ProjectEnvironmentVariables, ElementTypeMatchesTheSchema) {
  EXPECT_TRUE(korvex::environmentItemType()->equals(
      *typeOf(korvex::projectEnvironmentVariablesSchema())->attr("variables")->get()->elem));
}

TEST(ProjectEnvironmentVariables, ConversionWritesNullSetsAndKeepsValues) {
  // The model elements have unknown IDs, so records cannot be paired with them by ID. The pairing
  // has to rest on what both sides know, such as the key.
  auto model = batch({item("", "A", "a-plain", {"production"}), item("", "S", "s-secret", {}, {"env_1"}, true),
                      item("", "D", "d-old", {"preview"})});
  std::vector<client::EnvironmentVariable> records = {
      record("e1", "A", {"production"}, {}, "encrypted"),        // cipher text: value from the model
      record("e2", "S", {}, {"env_1"}, "sensitive", ""),          // never returned: value from the model
      record("e3", "D", {"preview"}, {}, "encrypted", "d-new", true),  // decrypted: the platform's
      record("e1", "A", {"production"}, {}, "encrypted"),        // an ID already taken is skipped
      record("e4", "X", {"development"}, {}, "sensitive", ""),   // no model element: null value
  };
  korvex::ProjectEnvironmentVariables out;
  host::Diagnostics d;
  ASSERT_TRUE(korvex::convertResponseToProjectEnvironmentVariables(records, {}, model, out, d));
  // Five records give four elements, because the repeated "e1" is dropped.
  ASSERT_EQ(out.Variables.length(), 4u);
  EXPECT_TRUE(out.TeamID.isNull());

  const host::Value* a = elementWithKey(out.Variables, "A");
  EXPECT_EQ(a->attr("value")->asString(), "a-plain");
  EXPECT_TRUE(a->attr("custom_environment_ids")->isNull());  // not an empty set
  EXPECT_EQ(a->attr("target")->length(), 1u);
  const host::Value* s = elementWithKey(out.Variables, "S");
  EXPECT_EQ(s->attr("value")->asString(), "s-secret");
  // The record's target list is empty, and it is written as null to match how an unset target
  // looks in a configuration.
  EXPECT_TRUE(s->attr("target")->isNull());
  EXPECT_TRUE(s->attr("sensitive")->asBool());
  EXPECT_EQ(elementWithKey(out.Variables, "D")->attr("value")->asString(), "d-new");
  EXPECT_TRUE(elementWithKey(out.Variables, "X")->attr("value")->isNull());
}

// Follows one changed element through an update. The old K5 (e5) is not in the plan and is deleted
// first; then the whole plan is posted, and the platform creates K5 as e6 while reporting K1 to K4
// as conflicts. Those four are variables the resource already owns, so their conflicts are passed
// over and they keep their IDs in the state.
TEST(ProjectEnvironmentVariables, UpdateReplacesOnlyTheChangedElement) {
  // Five variables; the plan keeps four and gives the fifth a new value.
  auto prior = batch({item("e1", "K1", "v1", {"production"}), item("e2", "K2", "v2", {"preview"}),
                      item("e3", "K3", "v3", {}, {"env_1"}), item("e4", "K4", "v4", {"development"}),
                      item("e5", "K5", "old", {"production"})});
  auto plan = batch({item("e1", "K1", "v1", {"production"}), item("e2", "K2", "v2", {"preview"}),
                     item("e3", "K3", "v3", {}, {"env_1"}), item("e4", "K4", "v4", {"development"}),
                     item("", "K5", "new", {"production"})});
  // A 201 can be a partial success: the body lists created and failed variables side by side, so
  // the status alone does not say that the whole batch went through.
  FakeServer::Reply conflict = json(201, R"({"created":[{"id":"e6","key":"K5","value":"cipher","type":"encrypted",
      "target":["production"],"customEnvironmentIds":[],"comment":""}],
      "failed":[{"error":{"code":"ENV_CONFLICT","key":"K1","message":"exists","target":["production"]}},
                {"error":{"code":"ENV_CONFLICT","key":"K2","message":"exists","target":["preview"]}},
                {"error":{"code":"ENV_CONFLICT","key":"K3","message":"exists","target":[]}},
                {"error":{"code":"ENV_CONFLICT","key":"K4","message":"exists","target":["development"]}}]})");
  Fixture<host::Resource> f(korvex::newProjectEnvironmentVariablesResource(),
                            routes({{"DELETE /v8/projects/prj_1/env/e5", json(200, "{}")},
                                    {"POST /v10/projects/prj_1/env", conflict},
                                    {"GET /v10/projects/prj_1/env", json(200, R"({"envs":[]})")}}));
  host::StateResponse resp = batchResponse();
  // The response starts out with the prior state, so the five elements and the new ID checked
  // below show what the update itself wrote.
  resp.state = batchValue(prior);
  f.obj->update(f.ctx, host::UpdateRequest{{}, batchValue(plan), batchValue(prior)}, resp);
  ASSERT_FALSE(resp.diags.hasError()) << resp.diags.items()[0].detail;

  auto seen = f.srv.seen();
  ASSERT_EQ(seen.size(), 3u);  // the conflicts are looked up, then passed over
  EXPECT_EQ(seen[0].method + " " + seen[0].target, "DELETE /v8/projects/prj_1/env/e5");
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(parse(seen[1].body).size(), 5u);  // every planned variable is sent

  const host::Value& vars = *resp.state.attr("variables");
  ASSERT_EQ(vars.length(), 5u);
  std::map<std::string, std::string> ids;
  for (const host::Value& e : vars.elements()) ids[e.attr("key")->asString()] = e.attr("id")->asString();
  // K1 to K4 keep the IDs from the prior state, although the answer to the POST gives no IDs for
  // them. K5 moves from e5 to e6, the ID of the newly created variable.
  EXPECT_EQ(ids, (std::map<std::string, std::string>{
                     {"K1", "e1"}, {"K2", "e2"}, {"K3", "e3"}, {"K4", "e4"}, {"K5", "e6"}}));
  // The platform answered with "cipher", so the plain value has to come from the plan.
  EXPECT_EQ(elementWithKey(vars, "K5")->attr("value")->asString(), "new");
  EXPECT_TRUE(elementWithKey(vars, "K3")->attr("target")->isNull());
}

TEST(ProjectEnvironmentVariables, AConflictWithAVariableNotOwnedNamesItsKey) {
  // K1 is kept (its conflict is the batch re-sending it); NEW meets a variable made elsewhere.
  auto prior = batch({item("e1", "K1", "v1", {"production"})});
  // Nothing of the prior state is missing from the plan, so no delete is due and the table has no
  // route for one.
  auto plan = batch({item("e1", "K1", "v1", {"production"}), item("", "NEW", "s3cret-v", {"preview"})});
  FakeServer::Reply conflict = json(201, R"({"created":[],
      "failed":[{"error":{"code":"ENV_CONFLICT","key":"K1","envVarKey":"K1","message":"exists","target":["production"]}},
                {"error":{"code":"ENV_CONFLICT","key":"NEW","envVarKey":"NEW","message":"exists","target":["preview"]}}]})");
  // The list answer is what tells the two conflicts apart: K1 belongs to e1, which the prior state
  // already holds, while NEW belongs to e9, which it does not.
  Fixture<host::Resource> f(korvex::newProjectEnvironmentVariablesResource(),
                            routes({{"POST /v10/projects/prj_1/env", conflict},
                                    {"GET /v10/projects/prj_1/env", json(200, R"({"envs":[
                                        {"id":"e1","key":"K1","target":["production"],"type":"encrypted"},
                                        {"id":"e9","key":"NEW","target":["preview"],"type":"encrypted"}]})")}}));
  host::StateResponse resp = batchResponse();
  resp.state = batchValue(prior);
  f.obj->update(f.ctx, host::UpdateRequest{{}, batchValue(plan), batchValue(prior)}, resp);
  // Two variables failed but one error is expected, since the conflict of the kept variable is not
  // reported.
  ASSERT_EQ(resp.diags.errorCount(), 1u);
  const std::string& detail = resp.diags.items()[0].detail;
  // rfind with position 0 finds a match at the very start or none, so this checks the beginning of
  // the message. The rest of the text is free to change.
  EXPECT_EQ(detail.rfind("Could not create environment variable NEW:", 0), 0u) << detail;
  // The import hint is made of the project and the ID found in the list, so the user can take over
  // the existing variable instead of creating it.
  EXPECT_NE(detail.find("terraform import korvex_project_environment_variable.<name> prj_1/e9"), std::string::npos);
  // The planned value must not appear in the message, since diagnostics are shown to the user.
  EXPECT_EQ(detail.find("s3cret"), std::string::npos);
  // What exists stays recorded: the kept variable.
  ASSERT_EQ(resp.state.attr("variables")->length(), 1u);
}

TEST(ProjectEnvironmentVariables, RemovingOnlyDeletesAndAFailedDeleteStops) {
  auto prior = batch({item("e1", "K1", "v1", {"production"}), item("e2", "K2", "v2", {"preview"})});
  auto plan = batch({item("e1", "K1", "v1", {"production"})});
  {
    Fixture<host::Resource> f(korvex::newProjectEnvironmentVariablesResource(),
                              routes({{"DELETE /v8/projects/prj_1/env/e2", json(200, "{}")}}));
    host::StateResponse resp = batchResponse();
    f.obj->update(f.ctx, host::UpdateRequest{{}, batchValue(plan), batchValue(prior)}, resp);
    ASSERT_FALSE(resp.diags.hasError());
    // One call means the delete and nothing else. With no new or changed element there is nothing
    // to post, and a POST would have been counted even without a route.
    EXPECT_EQ(f.calls(), 1u);  // no creation call
    EXPECT_EQ(resp.state.attr("variables")->length(), 1u);
  }
  {
    // The first delete fails with a 500. It must be reported with the variable's key, and e2 must
    // not be tried afterwards, which the single recorded call confirms.
    Fixture<host::Resource> f(korvex::newProjectEnvironmentVariablesResource(),
                              routes({{"DELETE /v8/projects/prj_1/env/e1", json(500, "{}")}}));
    host::StateResponse resp = batchResponse();
    f.obj->remove(f.ctx, host::DeleteRequest{batchValue(prior)}, resp);
    ASSERT_EQ(resp.diags.errorCount(), 1u);
    // The removal reports its failure under the "updating" summary, and the key of the variable is
    // found in the detail.
    EXPECT_EQ(resp.diags.items()[0].summary, "Error updating Project Environment Variables");
    EXPECT_EQ(resp.diags.items()[0].detail.rfind("Could not remove environment variable K1", 0), 0u);
    EXPECT_EQ(f.calls(), 1u);  // stops at the first failure
  }
  {
    // Variables already gone count as deleted.
    Fixture<host::Resource> f(korvex::newProjectEnvironmentVariablesResource(), routes({}));
    // The table is empty, so both deletes are answered with 404. Unlike the 500 above, this does
    // not stop the removal: two calls are made and no error is raised, because the goal is already
    // reached.
    host::StateResponse resp = batchResponse();
    f.obj->remove(f.ctx, host::DeleteRequest{batchValue(prior)}, resp);
    EXPECT_FALSE(resp.diags.hasError());
    EXPECT_EQ(f.calls(), 2u);
  }
}

TEST(ProjectEnvironmentVariables, PolicyErrorPerElement) {
  Fixture<host::Resource> f(korvex::newProjectEnvironmentVariablesResource(), routes({}), "team_default",
                            std::string("on"));
  // A and B are explicitly not sensitive and get one error each. C leaves the flag null and gets
  // none, which makes two errors for three elements.
  auto config = batch({item("", "A", "a", {"production"}, {}, false), item("", "B", "b", {"preview"}, {}, false),
                       item("", "C", "c", {"preview"}, {}, host::Bool())});
  const host::ObjectValue v = batchValue(config);
  host::ModifyPlanResponse resp(batchSchema().block, batchSchema().valueType());
  resp.plan = v;
  f.obj->modifyPlan(f.ctx, host::ModifyPlanRequest{v, {}}, resp);
  ASSERT_EQ(resp.diags.errorCount(), 2u);
  for (const auto& d : resp.diags.items()) {
    EXPECT_EQ(d.summary, "Project Environment Variables Invalid");
    // The path runs through the set to the element, and its last step is the flag itself, so each
    // error belongs to one variable and not to the batch as a whole.
    EXPECT_EQ(d.path->steps.back().name, "sensitive");
  }
  // The policy of the default team is already held by the client, so checking three elements needs
  // no request.
  EXPECT_EQ(f.calls(), 0u);
}

// ---------------------------------------------------------------- shared variables

TEST(SharedEnvironmentVariable, DataSourceSelection) {
  const host::TypeRef t = typeOf(korvex::sharedEnvironmentVariableDataSourceSchema());
  const host::TypeRef setT = host::Type::set(host::Type::string());
  struct Case {
    // Raw values instead of plain strings, because the rules depend on the difference between
    // null, unknown and set.
    host::Value id, key, target;
    const char* detail;  // nullptr: valid
  };
  const host::Value nullStr = host::Value::null(host::Type::string());
  const host::Value nullSet = host::Value::null(setT);
  // Exactly one way to select is allowed: an ID alone, or a key together with a target. Unknown
  // values are let through, since they may still turn out right: a key with an unknown target
  // passes while a key with a null target is refused, and an unknown ID passes where a null one
  // with nothing else does not.
  const Case cases[] = {
      {nullStr, nullStr, nullSet, "Shared Environment Variable must have either a key and target, or an ID"},
      {host::Value::string("env_1"), host::Value::string("K"), nullSet,
       "Shared Environment Variable can only specify either an ID or a key and target, not both"},
      {host::Value::string("env_1"), nullStr, korvex::stringSet({"production"}),
       "Shared Environment Variable can only specify either an ID or a key and target, not both"},
      {nullStr, host::Value::string("K"), nullSet,
       "Shared Environment Variable must specify at least one `target` when specifying a key"},
      {nullStr, host::Value::string("K"), host::Value::unknown(setT), nullptr},
      {nullStr, host::Value::string("K"), korvex::stringSet({"production"}), nullptr},
      {host::Value::unknown(host::Type::string()), nullStr, nullSet, nullptr},
  };
  // Used without configure and shared by the cases: validation works on the configuration alone
  // and needs no client.
  auto ds = korvex::newSharedEnvironmentVariableDataSource();
  runtime::Context ctx;
  for (const Case& c : cases) {
    host::Value config = host::Value::object(t, {{"id", c.id}, {"key", c.key}, {"target", c.target}});
    host::Diagnostics d;
    ds->validateConfig(ctx, config, d);
    if (!c.detail) {
      EXPECT_TRUE(d.empty()) << config.render();
      continue;
    }
    ASSERT_EQ(d.errorCount(), 1u) << config.render();
    EXPECT_EQ(d.items()[0].summary, "Shared Environment Variable invalid");
    EXPECT_EQ(d.items()[0].detail, c.detail);
  }
}

// The variable on the platform applies to three targets and the configuration names two of them. A
// subset is not a match: the lookup compares the full target sets, so the read ends in an error
// instead of returning "env_all".
TEST(SharedEnvironmentVariable, LookupByKeyNeedsTheExactTargets) {
  Fixture<host::DataSource> f(
      korvex::newSharedEnvironmentVariableDataSource(),
      routes({{"GET /v1/env/all",
               json(200, R"({"data":[{"id":"env_all","key":"K","target":["production","preview","development"],
                             "type":"encrypted","ownerId":"team_1","projectId":[]}]})")}}),
      "team_1");
  korvex::SharedEnvironmentVariable config;
  config.Key = std::string("K");
  config.Target = std::vector<std::string>{"production", "preview"};
  const host::Schema& schema = korvex::sharedEnvironmentVariableDataSourceSchema();
  host::StateResponse resp(schema.block, schema.valueType());
  f.obj->read(f.ctx, host::DataReadRequest{{host::writeObject(schema.block, config), &schema.block}}, resp);
  ASSERT_EQ(resp.diags.errorCount(), 1u);
  // The configuration gives production before preview, but the message says "preview,production",
  // so the order in the text does not follow the order in which the targets were written.
  EXPECT_EQ(resp.diags.items()[0].detail,
            "Could not read shared environment variable K, unexpected error: the shared environment variable with "
            "key K and target preview,production was not found. Please ensure the full `targets` are specified "
            "and that it exists");
}

TEST(SharedEnvironmentVariable, RequestsNeedKnownSets) {
  korvex::SharedEnvironmentVariable m;
  m.Key = std::string("K");
  m.Value = std::string("v");
  m.Target = std::vector<std::string>{"production"};
  // Unknown project IDs cannot be put into a request. The conversion returns false and adds a
  // diagnostic, so a caller has to check the result before it sends the request.
  m.ProjectIDs = host::Tri<std::vector<std::string>>::unknown();
  host::Diagnostics d;
  client::CreateSharedEnvironmentVariableRequest create;
  EXPECT_FALSE(korvex::toCreateSharedEnvironmentVariableRequest(m, d, create));
  EXPECT_TRUE(d.hasError());

  // An empty list is known and therefore accepted, in contrast to the unknown one above. It means
  // that no project is linked.
  m.ProjectIDs = std::vector<std::string>{};
  m.ID = std::string("env_1");
  client::UpdateSharedEnvironmentVariableRequest update;
  // A fresh collection, because d already holds the error from the failed conversion.
  host::Diagnostics ok;
  ASSERT_TRUE(korvex::toUpdateSharedEnvironmentVariableRequest(m, ok, update));
  EXPECT_EQ(update.EnvID, "env_1");
  EXPECT_EQ(update.Type, "encrypted");
  const std::string logged = client::toLogJSON(update);
  // Searches for the value with its quotes, since a bare v would also match inside member names
  // such as "value". The log form must leave the secret out.
  EXPECT_EQ(logged.find("\"v\""), std::string::npos);
  // An emptied list and an emptied comment are sent, so that they reach the platform.
  m.Comment = std::string("");
  client::UpdateSharedEnvironmentVariableRequest emptied;
  ASSERT_TRUE(korvex::toUpdateSharedEnvironmentVariableRequest(m, ok, emptied));
  // The first update already had the emptied project list, so its log text is enough here. The
  // comment was emptied later and is checked on the second request.
  EXPECT_NE(logged.find("\"projectId\":[]"), std::string::npos) << logged;
  EXPECT_NE(client::toLogJSON(emptied).find("\"comment\":\"\""), std::string::npos);
}

// ---------------------------------------------------------------- objects that are gone

TEST(SatelliteLifecycle, GoneObjectsLeaveStateAndDeleteQuietly) {
  struct Case {
    std::unique_ptr<host::Resource> (*factory)();
    // Holds just the attributes given here to identify the object, for example project and domain.
    std::map<std::string, host::Value> state;
  };
  auto s = [](const char* v) { return host::Value::string(v); };
  const Case cases[] = {
      {korvex::newProjectDomainResource, {{"project_id", s("p")}, {"domain", s("a.example.com")}}},
      {korvex::newCustomEnvironmentResource, {{"project_id", s("p")}, {"name", s("qa")}}},
      {korvex::newProjectDeploymentRetentionResource, {{"project_id", s("p")}}},
      {korvex::newProjectEnvironmentVariableResource, {{"project_id", s("p")}, {"id", s("env_1")}}},
      {korvex::newSharedEnvironmentVariableResource, {{"id", s("env_1")}}},
  };
  for (const Case& c : cases) {
    Fixture<host::Resource> f(c.factory(), routes({}));
    // Kept in a local variable for the whole pass, because the requests below are given the
    // address of its block.
    const host::Schema schema = f.obj->schema();
    const host::Value state = host::Value::object(schema.valueType(), c.state);
    host::StateResponse read(schema.block, schema.valueType());
    // The response starts with the old state, so a null state afterwards means that the read
    // cleared it and not that it was never filled.
    read.state = state;
    f.obj->read(f.ctx, host::ReadRequest{{state, &schema.block}, ""}, read);
    EXPECT_TRUE(read.diags.empty()) << f.obj->typeSuffix();
    EXPECT_TRUE(read.state.isNull()) << f.obj->typeSuffix();
    host::StateResponse del(schema.block, schema.valueType());
    // The delete meets the same 404 and must treat it as done: an object that is already gone
    // needs no error or warning.
    f.obj->remove(f.ctx, host::DeleteRequest{{state, &schema.block}}, del);
    EXPECT_TRUE(del.diags.empty()) << f.obj->typeSuffix();
  }

  // A link whose variable is gone is an error on read, not a removal.
  Fixture<host::Resource> f(korvex::newSharedEnvironmentVariableProjectLinkResource(), routes({}));
  const host::Schema linkSchema = f.obj->schema();
  const host::Value link = host::Value::object(
      linkSchema.valueType(), {{"shared_environment_variable_id", s("env_1")}, {"project_id", s("p")}});
  host::StateResponse read(linkSchema.block, linkSchema.valueType());
  f.obj->read(f.ctx, host::ReadRequest{{link, &linkSchema.block}, ""}, read);
  ASSERT_EQ(read.diags.errorCount(), 1u);
  EXPECT_EQ(read.diags.items()[0].summary, "Error reading shared environment variable");
}
