// The provider: schema, registration order, Configure (token rules, default
// team), and the conventions every resource shares (client hand-over, import
// ID splitting).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "client/client.h"
#include "client_fake_server.h"
#include "korvex/common.h"
#include "korvex/provider.h"

using testing_support::FakeServer;

namespace {

// A config attribute can be in three states, and configure treats them differently: a known
// string, null for an attribute left out, and unknown for a value not yet decided at plan time.
host::Value str(const std::string& s) { return host::Value::string(s); }
host::Value nullStr() { return host::Value::null(host::Type::string()); }
host::Value unknownStr() { return host::Value::unknown(host::Type::string()); }

// The object is built from the type of the provider's own schema, so the tests hand configure the
// same shape that the schema declares. Pass nullStr() for an attribute that the user left out.
host::Value providerConfig(const host::Value& token, const host::Value& team) {
  korvex::korvexProvider p;
  return host::Value::object(p.schema().valueType(), {{"api_token", token}, {"team", team}});
}

// Sets or clears an environment variable for one scope.
class EnvVar {
 public:
  // The old value is copied into a string before the change, because the pointer from getenv may
  // stop being valid once setenv or unsetenv runs. A null value clears the variable, while "" sets
  // it to an empty string.
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // An empty old_ means the variable did not exist before, so it is removed again instead of being
  // left behind as an empty string. Objects for the same name must therefore end in reverse order
  // of creation, which nested scopes ensure.
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object. The tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Provider, MetadataAndSchema) {
  korvex::korvexProvider p;
  EXPECT_EQ(p.typeName(), "korvex");
  EXPECT_EQ(p.version(), "2.15.1");
  host::Schema s = p.schema();
  ASSERT_EQ(s.block.attributes.size(), 2u);
  const host::Attribute* token = s.block.attribute("api_token");
  const host::Attribute* team = s.block.attribute("team");
  // This has to be an ASSERT: it ends the test before the lines below dereference a null
  // attribute.
  ASSERT_TRUE(token && team);
  EXPECT_EQ(token->mode, host::Mode::Optional);
  EXPECT_TRUE(token->sensitive);
  EXPECT_EQ(team->mode, host::Mode::Optional);
  EXPECT_FALSE(team->sensitive);
  // Neither attribute carries a validator, so a malformed token is reported by configure and not
  // by schema validation. The cases of TokenAndTeamRules cover those reports.
  EXPECT_TRUE(token->validators.empty() && team->validators.empty());
  EXPECT_FALSE(token->description.empty() || team->description.empty());
}

// Registered types must follow the fixed registration order, each once.
template <class Factories>
void expectInOrder(const Factories& factories, const std::vector<std::string>& order) {
  // Index of the first entry in order that may still match. Each hit moves it one past the entry
  // found, so a repeated type or one registered too early is no longer found. With a hit at index
  // 3, the next search starts at 4. Entries that no factory yields are stepped over.
  size_t next = 0;
  for (const auto& f : factories) {
    auto obj = f();
    ASSERT_NE(obj, nullptr);
    // The suffix brings its own underscore: "korvex" and "_alias" make "korvex_alias".
    const std::string name = "korvex" + obj->typeSuffix();
    auto it = std::find(order.begin() + static_cast<std::ptrdiff_t>(next), order.end(), name);
    // An ASSERT returns from this helper only, which is why it is a void function. The calling
    // test goes on with its next call.
    ASSERT_NE(it, order.end()) << name << " is unknown or out of order";
    next = static_cast<size_t>(it - order.begin()) + 1;
  }
}

// The position in each list is what is tested, so a new type goes in where the provider registers
// it. The two lists cannot share an order: korvex_access_group_project comes before
// korvex_access_group among the resources and after it among the data sources.
TEST(Provider, RegistrationOrder) {
  const std::vector<std::string> resources = {
      "korvex_access_group_project", "korvex_access_group", "korvex_alias", "korvex_attack_challenge_mode",
      "korvex_custom_environment", "korvex_dns_record", "korvex_deployment", "korvex_zelkon_item", "korvex_zelkon",
      "korvex_zelkon_schema", "korvex_zelkon_token", "korvex_firewall_config", "korvex_firewall_bypass",
      "korvex_integration_project_access", "korvex_log_drain", "korvex_project_deployment_retention",
      "korvex_project_domain", "korvex_project_environment_variable", "korvex_project_environment_variables",
      "korvex_project_members", "korvex_project", "korvex_shared_environment_variable",
      "korvex_shared_environment_variable_project_link", "korvex_team_config", "korvex_team_member",
      "korvex_webhook", "korvex_microfrontend_group", "korvex_microfrontend_group_membership"};
  const std::vector<std::string> dataSources = {
      "korvex_access_group", "korvex_access_group_project", "korvex_alias", "korvex_attack_challenge_mode",
      "korvex_custom_environment", "korvex_deployment", "korvex_zelkon", "korvex_zelkon_item",
      "korvex_zelkon_schema", "korvex_zelkon_token", "korvex_endpoint_verification", "korvex_file",
      "korvex_log_drain", "korvex_prebuilt_project", "korvex_project", "korvex_project_deployment_retention",
      "korvex_project_directory", "korvex_project_members", "korvex_shared_environment_variable",
      "korvex_team_config", "korvex_team_member", "korvex_microfrontend_group",
      "korvex_microfrontend_group_membership"};
  korvex::korvexProvider p;
  expectInOrder(p.resources(), resources);
  expectInOrder(p.dataSources(), dataSources);
}

// Every registered type's schema builds: a binding whose field cannot hold
// its attribute throws here, and so do declarations of one object bound to
// fields of different records.
TEST(Provider, EverySchemaBuildsWithConsistentBindings) {
  korvex::korvexProvider p;
  EXPECT_NO_THROW(host::checkBindings(p.schema().block, "provider"));
  for (const auto& f : p.resources()) {
    auto r = f();
    const std::string name = "korvex" + r->typeSuffix();
    // The schema() call sits inside the macro on purpose, so an exception thrown while the schema
    // is being built is reported under the type's name as well, and the loop carries on with the
    // next type.
    EXPECT_NO_THROW(host::checkBindings(r->schema().block, name)) << name;
  }
  for (const auto& f : p.dataSources()) {
    auto d = f();
    const std::string name = "korvex" + d->typeSuffix();
    EXPECT_NO_THROW(host::checkBindings(d->schema().block, name)) << name;
  }
}

TEST(ProviderConfigure, TokenAndTeamRules) {
  FakeServer srv;
  srv.setHandler([](const FakeServer::Seen& s) {
    // Slug and ID lead to the same record. Both team cases then expect team_123, which shows that
    // the client takes its default team from the answer and not from the configured text.
    if (s.target == "/v2/teams/my-team" || s.target == "/v2/teams/team_123")
      return FakeServer::Reply(200, R"({"id":"team_123","name":"My Team","slug":"my-team"})");
    if (s.target == "/v2/teams/broken")
      return FakeServer::Reply(500, R"({"error":{"code":"internal","message":"boom"}})");
    return FakeServer::Reply(404, R"({"error":{"code":"not_found","message":"Team not found"}})");
  });
  // This must be set before configure runs, since configure takes the address of the API from it.
  // The check on baseURL() below depends on that.
  EnvVar api("KORVEX_API_URL", srv.url().c_str());

  // 24 characters long, so substr(1) gives the 23 characters of the case that is one too short. It
  // is also the text searched for in the log and in the diagnostics.
  const std::string t24 = "abcdefghijklmnopqrstuvwx";
  struct Case {
    const char* name;
    host::Value token;
    const char* env;  // KORVEX_API_TOKEN, nullptr = unset
    host::Value team;
    std::string summary;  // "" = configured
    // Read only for cases that expect a summary. In the successful rows the value has no effect.
    host::Severity severity;
    std::string teamID;  // the client's default team when configured
  };
  const host::Severity E = host::Severity::Error;
  // The two dash rows differ in position. In the accepted one the dash is character 26, after 25
  // letters. In the refused one it is character 13 of 24, so the length is right and the dash
  // alone causes the error. The empty token row sets the environment variable too, to show that
  // only a null token falls back to it.
  const std::vector<Case> cases = {
      {"empty token does not fall back", str(""), t24.c_str(), nullStr(), "Unable to find api_token", E, ""},
      {"null token, no env", nullStr(), nullptr, nullStr(), "Unable to find api_token", E, ""},
      {"null token takes env", nullStr(), t24.c_str(), nullStr(), "", E, ""},
      {"unknown token warns", unknownStr(), t24.c_str(), nullStr(), "Unable to create client",
       host::Severity::Warning, ""},
      {"23 characters", str(t24.substr(1)), nullptr, nullStr(), "Invalid api_token", E, ""},
      {"24 characters", str(t24), nullptr, nullStr(), "", E, ""},
      {"40 characters", str("0123456789abcdef0123456789abcdef01234567"), nullptr, nullStr(), "", E, ""},
      {"dash after 25th", str("ABCDEFGHIJKLMNOPQRSTUVWXY-1234"), nullptr, nullStr(), "", E, ""},
      {"dash in the middle", str("abcdefghijkl-nopqrstuvwx"), nullptr, nullStr(), "Invalid api_token", E, ""},
      {"upper case", str("ABCDEFGHIJKLMNOPQRSTUVWX"), nullptr, nullStr(), "", E, ""},
      {"team by slug", str(t24), nullptr, str("my-team"), "", E, "team_123"},
      {"team by id", str(t24), nullptr, str("team_123"), "", E, "team_123"},
      {"empty team", str(t24), nullptr, str(""), "", E, ""},
      {"unknown team", str(t24), nullptr, unknownStr(), "", E, ""},
      {"team not found", str(t24), nullptr, str("nobody"), "Korvex Team not found", E, ""},
      {"team read fails", str(t24), nullptr, str("broken"), "Unexpected error reading Korvex Team", E, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so a token from the shell that runs the tests cannot satisfy a case
    // that expects none. The previous value comes back at the end of each round.
    EnvVar tok("KORVEX_API_TOKEN", c.env);
    korvex::korvexProvider p;
    runtime::Context ctx;
    host::Diagnostics diags;
    // Captured so that the log can be searched for the token. Each capture must be ended by
    // GetCapturedStderr before the next round starts another.
    testing::internal::CaptureStderr();
    host::ProviderData data = p.configure(ctx, providerConfig(c.token, c.team), diags);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find(t24), std::string::npos);
    // The pointer form of any_cast gives null for an empty or differently typed value instead of
    // throwing, so the failing cases can pass through this line too.
    const auto* cl = std::any_cast<std::shared_ptr<client::Client>>(&data);
    if (c.summary.empty()) {
      EXPECT_TRUE(diags.empty());
      ASSERT_NE(cl, nullptr);
      EXPECT_EQ((*cl)->team().ID, c.teamID);
      EXPECT_EQ((*cl)->baseURL(), srv.url());
      continue;
    }
    // No client is handed over once something was reported, and that includes the unknown token,
    // which is just a warning.
    EXPECT_FALSE(data.has_value());
    ASSERT_EQ(diags.items().size(), 1u);
    EXPECT_EQ(diags.items()[0].summary, c.summary);
    EXPECT_EQ(diags.items()[0].severity, c.severity);
    for (const auto& d : diags.items()) EXPECT_EQ(d.detail.find(t24), std::string::npos);
  }
}

TEST(ProviderConfigure, DiagnosticTexts) {
  FakeServer srv;
  srv.setHandler([](const FakeServer::Seen& s) {
    if (s.target == "/v2/teams/broken") return FakeServer::Reply(500, R"({"error":{"code":"internal","message":"boom"}})");
    return FakeServer::Reply(404, "");
  });
  EnvVar api("KORVEX_API_URL", srv.url().c_str());
  EnvVar tok("KORVEX_API_TOKEN", nullptr);
  auto configure = [&](host::Value token, host::Value team) {
    korvex::korvexProvider p;
    runtime::Context ctx;
    host::Diagnostics diags;
    testing::internal::CaptureStderr();
    p.configure(ctx, providerConfig(token, team), diags);
    testing::internal::GetCapturedStderr();
    return diags.items().at(0);
  };
  EXPECT_EQ(configure(unknownStr(), nullStr()).detail, "Cannot use unknown value as api_token");
  EXPECT_EQ(configure(str(""), nullStr()).detail,
            "api_token cannot be an empty string. Set `api_token` in the provider block or the KORVEX_API_TOKEN "
            "environment variable to a token from your Korvex account settings.");
  EXPECT_EQ(configure(str("short"), nullStr()).detail,
            "api_token (KORVEX_API_TOKEN) must be 24 characters and only contain characters 0-9 and a-f (all "
            "lowercased)");
  const std::string t24 = "abcdefghijklmnopqrstuvwx";
  EXPECT_EQ(configure(str(t24), str("gone")).detail,
            "You provided a `team` field on the Korvex provider, but the team could not be found. Please check the "
            "team slug or ID is correct and that your api_token has access to the team.");
  EXPECT_EQ(configure(str(t24), str("broken")).detail,
            "Could not read Korvex Team broken, unexpected error: internal - boom");
}

TEST(ProviderConfigure, TeamLessClientSendsNoTeamQuery) {
  FakeServer srv;
  srv.script({FakeServer::Reply(200, "{}")});
  EnvVar api("KORVEX_API_URL", srv.url().c_str());
  korvex::korvexProvider p;
  runtime::Context ctx;
  host::Diagnostics diags;
  host::ProviderData data = p.configure(ctx, providerConfig(str("abcdefghijklmnopqrstuvwx"), nullStr()), diags);
  // This form of any_cast throws when configure did not deliver a client, which ends the test
  // here.
  auto cl = std::any_cast<std::shared_ptr<client::Client>>(data);
  client::clientRequest req;
  req.ctx = &ctx;
  req.method = "GET";
  req.url = cl->url("/v9/projects/{}", {"p"}, "");
  ASSERT_FALSE(cl->doRequest(req));
  // Being the first request seen, it also shows that configure asks the server nothing when no
  // team is set. The target ends with the path, so no query was added.
  EXPECT_EQ(srv.seen().at(0).target, "/v9/projects/p");
}

// ---------------------------------------------------------------- shared conventions

class ProbeResource : public korvex::ResourceBase {
 public:
  std::string typeSuffix() const override { return "_probe"; }
  host::Schema schema() const override { return {}; }
  void create(runtime::Context&, const host::CreateRequest&, host::StateResponse&) override {}
  void read(runtime::Context&, const host::ReadRequest&, host::StateResponse&) override {}
  void update(runtime::Context&, const host::UpdateRequest&, host::StateResponse&) override {}
  void remove(runtime::Context&, const host::DeleteRequest&, host::StateResponse&) override {}
  using ResourceBase::hasClient;
  // Opens the readiness check of the base class to the tests. It returns false and adds an error
  // when no client was handed over.
  bool need(host::Diagnostics& d) const { return ready(d); }
};

class ProbeDataSource : public korvex::DataSourceBase {
 public:
  explicit ProbeDataSource(std::string summary = "") : summary_(std::move(summary)) {}
  std::string typeSuffix() const override { return "_probe"; }
  host::Schema schema() const override { return {}; }
  void read(runtime::Context&, const host::DataReadRequest&, host::StateResponse&) override {}
  using DataSourceBase::hasClient;
  bool need(host::Diagnostics& d) const { return ready(d); }

 protected:
  // An empty summary_ selects the text of the base class, so one probe covers both a data source
  // that keeps the default and one that overrides it.
  std::string configureSummary() const override {
    return summary_.empty() ? DataSourceBase::configureSummary() : summary_;
  }

 private:
  std::string summary_;
};

TEST(Conventions, ConfigureTakesTheClient) {
  auto shared = std::make_shared<client::Client>("t", "https://example.invalid");

  ProbeResource r;
  host::Diagnostics d;
  // Empty provider data is accepted without a message. The error comes later, when ready() is
  // asked for a client that was never delivered.
  r.configure(host::ProviderData(), d);
  EXPECT_TRUE(d.empty());
  EXPECT_FALSE(r.need(d));
  ASSERT_EQ(d.items().size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "Unconfigured Korvex client");

  host::Diagnostics d2;
  // The same object is configured a second time: an earlier call without data does not stop it
  // from taking a client afterwards.
  r.configure(host::ProviderData(shared), d2);
  EXPECT_TRUE(d2.empty());
  EXPECT_TRUE(r.hasClient());
  EXPECT_TRUE(r.need(d2));

  ProbeResource wrong;
  host::Diagnostics d3;
  // An int in place of the client pointer. The detail names the type that was found, here "int".
  wrong.configure(host::ProviderData(42), d3);
  ASSERT_EQ(d3.items().size(), 1u);
  EXPECT_EQ(d3.items()[0].summary, "Unexpected Resource Configure Type");
  EXPECT_EQ(d3.items()[0].detail,
            "Expected *client.Client, got: int. Please report this issue to the provider developers.");
  EXPECT_FALSE(wrong.hasClient());

  for (const std::string summary : {"", "Unexpected DataSource Configure Type"}) {
    ProbeDataSource ds(summary);
    host::Diagnostics dd;
    ds.configure(host::ProviderData(std::string("x")), dd);
    ASSERT_EQ(dd.items().size(), 1u);
    EXPECT_EQ(dd.items()[0].summary, summary.empty() ? "Unexpected Data Source Configure Type" : summary);
    host::Diagnostics dn;
    // After refused data the object still has no client, so the readiness check must fail with an
    // error of its own.
    EXPECT_FALSE(ds.need(dn));
    EXPECT_TRUE(dn.hasError());
  }
}

TEST(Conventions, ImportIDSplitting) {
  using korvex::SplitID;
  struct Case {
    const char* id;
    // A plain function pointer, so that the three splitters can share one table.
    std::optional<SplitID> (*fn)(const std::string&);
    bool ok;
    SplitID want;
  };
  // Empty parts count as parts: "" is one empty part and "//" is three, and both are accepted
  // where that number fits. With an optional team, the longer form fills teamID from its first
  // part. splitInto2 has no optional team, so "team_1/user_1" leaves teamID empty and puts team_1
  // into first.
  const std::vector<Case> cases = {
      {"prj_1", korvex::splitInto1Or2, true, {"", "prj_1", ""}},
      {"team_1/prj_1", korvex::splitInto1Or2, true, {"team_1", "prj_1", ""}},
      {"/prj_1", korvex::splitInto1Or2, true, {"", "prj_1", ""}},
      {"", korvex::splitInto1Or2, true, {"", "", ""}},
      {"a/b/c", korvex::splitInto1Or2, false, {}},
      {"prj_1/example.com", korvex::splitInto2Or3, true, {"", "prj_1", "example.com"}},
      {"team_1/prj_1/example.com", korvex::splitInto2Or3, true, {"team_1", "prj_1", "example.com"}},
      {"//", korvex::splitInto2Or3, true, {"", "", ""}},
      {"prj_1", korvex::splitInto2Or3, false, {}},
      {"a/b/c/d", korvex::splitInto2Or3, false, {}},
      {"team_1/user_1", korvex::splitInto2, true, {"", "team_1", "user_1"}},
      {"user_1", korvex::splitInto2, false, {}},
      {"a/b/c", korvex::splitInto2, false, {}},
  };
  for (const Case& c : cases) {
    auto got = c.fn(c.id);
    ASSERT_EQ(got.has_value(), c.ok) << c.id;
    if (!got) continue;
    EXPECT_EQ(got->teamID, c.want.teamID) << c.id;
    EXPECT_EQ(got->first, c.want.first) << c.id;
    EXPECT_EQ(got->second, c.want.second) << c.id;
  }
  // The accepted forms are quoted one by one and joined with "or", in the order in which they are
  // passed.
  EXPECT_EQ(korvex::invalidImportID("a/b/c", {"team_id/project_id", "project_id"}),
            "Invalid id 'a/b/c' specified. should be in format \"team_id/project_id\" or \"project_id\"");
}

}  // namespace

namespace {

struct Thing {
  host::String ID;
};

const host::Schema& thingSchema() {
  static const host::Schema s = [] {
    host::Schema schema;
    schema.block.attributes = {korvex::attrs::id("The ID.").bind(&Thing::ID)};
    return schema;
  }();
  return s;
}

runtime::Error apiError(int status) {
  runtime::APIError e;
  e.Code = "code";
  e.Message = "refused";
  e.StatusCode = status;
  return runtime::Error::api(e);
}

}  // namespace

// The shared step after a read, import or data-source call, and after a
// delete: what a 404 does, the type's words on failure, the state on success.
TEST(Conventions, AnswerToStateAndDeleteDone) {
  using korvex::OnNotFound;
  const korvex::OpWords words{"Error reading thing", "Could not get thing t1", "read thing"};
  auto plain = [](const std::string& id) {
    Thing t;
    t.ID = id;
    return t;
  };
  auto failing = [](const std::string&) -> client::Result<Thing> { return runtime::Error::make("bad answer"); };
  struct Case {
    const char* name;
    client::Result<std::string> out;
    OnNotFound notFound;
    bool fallible;
    korvex::OpWords words;
    const char* wantID;  // nullptr: no state written; "" : state removed
    std::string wantSummary, wantDetail;
  };
  const korvex::OpWords bare{"failed to read thing", "", ""};
  const std::vector<Case> cases = {
      {"gone, read", apiError(404), OnNotFound::RemoveState, false, words, "", "", ""},
      {"gone, import", apiError(404), OnNotFound::Report, false, words, nullptr, "Error reading thing",
       "Could not get thing t1, unexpected error: code - refused"},
      {"refused", apiError(500), OnNotFound::RemoveState, false, words, nullptr, "Error reading thing",
       "Could not get thing t1, unexpected error: code - refused"},
      {"refused, no detail", apiError(403), OnNotFound::Report, false, bare, nullptr, "failed to read thing",
       "code - refused"},
      {"answered", std::string("t1"), OnNotFound::RemoveState, false, words, "t1", "", ""},
      {"conversion fails", std::string("t1"), OnNotFound::Report, true, words, nullptr, "Error reading thing",
       "bad answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runtime::Context ctx;
    host::StateResponse resp(thingSchema().block, thingSchema().valueType());
    const host::Value untouched = host::Value::string("untouched");
    resp.state = untouched;
    if (c.fallible) {
      korvex::setStateFrom(ctx, resp, c.out, c.notFound, c.words, failing);
    } else {
      korvex::setStateFrom(ctx, resp, c.out, c.notFound, c.words, plain, {{"id", "t1"}});
    }
    if (c.wantSummary.empty()) {
      EXPECT_TRUE(resp.diags.empty());
    } else {
      ASSERT_EQ(resp.diags.items().size(), 1u);
      EXPECT_EQ(resp.diags.items()[0].summary, c.wantSummary);
      EXPECT_EQ(resp.diags.items()[0].detail, c.wantDetail);
    }
    if (!c.wantID) {
      EXPECT_TRUE(resp.state.equals(untouched));
    } else if (*c.wantID == '\0') {
      EXPECT_TRUE(resp.state.isNull());
    } else {
      ASSERT_FALSE(resp.state.isNull());
      EXPECT_EQ(resp.state.attr("id")->asString(), c.wantID);
    }
  }

  const korvex::OpWords del{"Error deleting thing", "Could not delete thing t1", "deleted thing"};
  for (int status : {0, 404, 409}) {
    SCOPED_TRACE(status);
    runtime::Context ctx;
    host::Diagnostics diags;
    const bool done = korvex::deleteDone(ctx, diags, status ? apiError(status) : runtime::Error(), del, {});
    EXPECT_EQ(done, status != 409);
    EXPECT_EQ(diags.hasError(), status == 409);
    if (status == 409) {
      EXPECT_EQ(diags.items()[0].detail, "Could not delete thing t1, unexpected error: code - refused");
    }
  }
}
