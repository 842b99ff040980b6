// The provider's own validators: live framework and region lists (served by a
// scripted local server), JSON documents, and the automation bypass secret.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "client_fake_server.h"
#include "korvex/validators.h"

using testing_support::FakeServer;

namespace {

// With no diagnostics both strings are empty, so a test can compare a pass and a failure in the
// same way. Just the first diagnostic is looked at.
struct Outcome {
  host::Diagnostics diags;
  std::string summary() const { return diags.items().empty() ? "" : diags.items()[0].summary; }
  std::string detail() const { return diags.items().empty() ? "" : diags.items()[0].detail; }
};

// Runs one validator and collects what it reports. The checks inside apply to each diagnostic, so
// every test that goes through here also proves that the severity is Error and that the request's
// path was kept.
Outcome run(const host::ValidatorRef& v, const host::Value& value, const host::Value& config = host::Value()) {
  runtime::Context ctx;
  // The same path is used for all validators, whatever they check. It only has to come back
  // unchanged in the diagnostics.
  const host::Path path = host::Path{}.attr("framework");
  host::ValidatorRequest req{ctx, path, value, config};
  Outcome out;
  v->validate(req, out.diags);
  for (const auto& d : out.diags.items()) {
    EXPECT_EQ(d.severity, host::Severity::Error);
    EXPECT_TRUE(d.path.has_value() && *d.path == path);
  }
  return out;
}

// Points the validators at a server's lists, fetched anew.
class ListEnv {
 public:
  // The lists are cached for the whole process, so they must be dropped first; otherwise a list
  // fetched by an earlier test would answer and the new server would see no request. The
  // environment is process-wide too, so this has to be built before any thread validates.
  explicit ListEnv(const std::string& base) {
    korvex::forgetPublicLists();
    ::setenv("KORVEX_FRAMEWORKS_URL", (base + "/v1/frameworks").c_str(), 1);
    ::setenv("KORVEX_REGIONS_URL", (base + "/v1/regions").c_str(), 1);
  }
  // Removes the addresses but leaves the cached lists; the next ListEnv clears those.
  ~ListEnv() {
    ::unsetenv("KORVEX_FRAMEWORKS_URL");
    ::unsetenv("KORVEX_REGIONS_URL");
  }
};

TEST(ValidatorFramework, AgainstTheLiveList) {
  // Out of order and with astro twice, so the message "astro, solidstart" shows that the slugs are
  // sorted and repeated ones dropped.
  const std::string list = R"([{"slug":"solidstart","name":"SolidStart"},{"slug":"astro"},{"slug":"astro"}])";
  struct Case {
    const char* name;
    FakeServer::Reply reply;
    host::Value value;
    std::string summary;  // "" = passes
    std::string detail;   // a trailing '*' = prefix
  };
  // Apart from the first two, the cases are failures to get the list. These must be reported as
  // being unable to validate, not as an invalid framework, although astro itself is a good value.
  const std::vector<Case> cases = {
      {"listed", {200, list}, host::Value::string("astro"), "", ""},
      {"not listed", {200, list}, host::Value::string("rails"), "Invalid Framework",
       "The framework rails is not supported on Korvex. Must be one of astro, solidstart."},
      {"503", {503, "down"}, host::Value::string("astro"), "Unable to validate attribute",
       "Unable to retrieve Korvex frameworks: unexpected status code: 503"},
      {"not json", {200, "<html>"}, host::Value::string("astro"), "Unable to validate attribute",
       "Unable to retrieve Korvex frameworks: error parsing frameworks response: *"},
      {"not a list", {200, R"({"slug":"astro"})"}, host::Value::string("astro"), "Unable to validate attribute",
       "Unable to retrieve Korvex frameworks: error parsing frameworks response: cannot unmarshal object into a "
       "list"},
      {"body cut short", {200, list, {}, 0, true}, host::Value::string("astro"), "Unable to validate attribute",
       "Unable to retrieve Korvex frameworks: error reading response body: *"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer srv;
    srv.script({c.reply});
    ListEnv env(srv.url());
    Outcome o = run(korvex::validatorFramework(), c.value);
    EXPECT_EQ(o.summary(), c.summary);
    // Where the text goes on with a parser's or network library's own words, only the start is
    // compared. Searching backwards from position 0 finds a match at the very beginning or not at
    // all.
    if (!c.detail.empty() && c.detail.back() == '*') {
      EXPECT_EQ(o.detail().rfind(c.detail.substr(0, c.detail.size() - 1), 0), 0u) << o.detail();
    } else {
      EXPECT_EQ(o.detail(), c.detail);
    }
    // One request even when the answer is an error: the validator doesn't retry by itself.
    ASSERT_EQ(srv.seen().size(), 1u);
    EXPECT_EQ(srv.seen()[0].target, "/v1/frameworks");
    // The lists are public, so the request must carry no credentials.
    EXPECT_FALSE(srv.seen()[0].has("authorization"));
  }
}

// Covers the two ways to end without an answer from a server: values that need no list, and a
// server that can't be reached.
TEST(ValidatorFramework, NullUnknownAndUnreachable) {
  FakeServer srv;
  ListEnv env(srv.url());
  for (const host::ValidatorRef& v : {korvex::validatorFramework(), korvex::validatorServerlessFunctionRegion()}) {
    EXPECT_TRUE(run(v, host::Value::null(host::Type::string())).diags.empty());
    EXPECT_TRUE(run(v, host::Value::unknown(host::Type::string())).diags.empty());
  }
  // The null and unknown values passed without a fetch, so validating an incomplete configuration
  // costs no network access.
  EXPECT_TRUE(srv.seen().empty());

  std::string closed;
  {
    // Starts a server just to get an address, then lets it go out of scope, which leaves an
    // address where nothing listens.
    FakeServer gone;
    closed = gone.url();
  }
  // Built while env is still alive, it overrides both addresses and clears the lists, so the calls
  // below go to the closed server.
  ListEnv down(closed);
  Outcome o = run(korvex::validatorFramework(), host::Value::string("astro"));
  EXPECT_EQ(o.summary(), "Unable to validate attribute");
  EXPECT_EQ(o.detail().rfind("Unable to retrieve Korvex frameworks: unexpected error: ", 0), 0u) << o.detail();
  o = run(korvex::validatorServerlessFunctionRegion(), host::Value::string("iad1"));
  EXPECT_EQ(o.detail().rfind("Unable to retrieve Korvex serverless function regions: unexpected error: ", 0), 0u)
      << o.detail();
}

// Counts requests over several validations. The 503 uses up the first reply, the second try
// fetches the list, and the next two are answered from memory, which gives 2 requests. The third
// reply would show up as an error if it were asked for.
TEST(ValidatorLists, FetchedOncePerProcess) {
  const std::string list = R"([{"slug":"astro"},{"slug":"solidstart"}])";
  FakeServer srv;
  // A failed fetch is not kept: the next validation fetches again.
  srv.script({{503, "down"}, {200, list}, {500, "not asked again"}});
  ListEnv env(srv.url());
  EXPECT_EQ(run(korvex::validatorFramework(), host::Value::string("astro")).summary(), "Unable to validate attribute");
  EXPECT_TRUE(run(korvex::validatorFramework(), host::Value::string("astro")).diags.empty());
  EXPECT_TRUE(run(korvex::validatorFramework(), host::Value::string("solidstart")).diags.empty());
  EXPECT_EQ(run(korvex::validatorFramework(), host::Value::string("rails")).detail(),
            "The framework rails is not supported on Korvex. Must be one of astro, solidstart.");
  EXPECT_EQ(srv.seen().size(), 2u);

  // The regions are a list of their own, fetched once too.
  srv.script({{200, R"({"iad1":{"caps":["V2_DEPLOYMENT_CREATE"]}})"}});
  EXPECT_TRUE(run(korvex::validatorServerlessFunctionRegion(), host::Value::string("iad1")).diags.empty());
  EXPECT_EQ(run(korvex::validatorServerlessFunctionRegion(), host::Value::string("sfo1")).summary(),
            "Invalid Serverless Function Region");
  // seen keeps counting after the new script: two framework requests, then one for both region
  // checks, at index 2.
  ASSERT_EQ(srv.seen().size(), 3u);
  EXPECT_EQ(srv.seen()[2].target, "/v1/regions");
}

// Six threads need the same list while none is stored. They must share one fetch, and if it fails,
// the failure may reach just the caller that made it.
TEST(ValidatorLists, ConcurrentFirstUsesWaitForOneFetch) {
  for (int status : {200, 503}) {
    SCOPED_TRACE(status);
    FakeServer srv;
    // The second reply is needed only when the first is 503.
    srv.script({{status, R"([{"slug":"astro"}])", {}, 200}, {200, R"([{"slug":"astro"}])"}});
    ListEnv env(srv.url());
    // One slot per thread, sized beforehand, so the threads write without a lock and nothing moves
    // while they run.
    std::vector<std::string> summaries(6);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < summaries.size(); ++i)
      threads.emplace_back([&, i] { summaries[i] = run(korvex::validatorFramework(), host::Value::string("astro")).summary(); });
    // The joins must come first: the summaries and the request count are read without any other
    // synchronisation.
    for (auto& t : threads) t.join();
    if (status == 200) {
      // One fetch served all six.
      EXPECT_EQ(srv.seen().size(), 1u);
      for (const std::string& s : summaries) EXPECT_EQ(s, "");
    } else {
      // The first fetch failed; the next one fetched again and its list served the rest.
      EXPECT_EQ(srv.seen().size(), 2u);
      // One thread gets the error of its own failed fetch. Of the other five, one fetches again
      // and the rest use its list, so two requests in total.
      EXPECT_EQ(std::count(summaries.begin(), summaries.end(), "Unable to validate attribute"), 1);
    }
  }
}

TEST(ValidatorRegion, OnlyRegionsThatTakeDeployments) {
  // A region counts when its caps contain V2_DEPLOYMENT_CREATE. That keeps iad1 and hnd1; sfo1 has
  // another cap and cdg1 has none. Extra fields such as name don't matter.
  const std::string regions =
      R"({"iad1":{"caps":["V2_DEPLOYMENT_CREATE","X"]},"sfo1":{"caps":["X"]},"cdg1":{"caps":[]},)"
      R"("hnd1":{"caps":["V2_DEPLOYMENT_CREATE"],"name":"Tokyo"}})";
  struct Case {
    const char* value;
    FakeServer::Reply reply;
    std::string summary;
    std::string detail;
  };
  // A list that was read but holds no usable region is still a valid list: the value is refused
  // and the choices after "one of" are empty. Caps of the wrong type make the whole answer
  // unreadable instead.
  const std::vector<Case> cases = {
      {"iad1", {200, regions}, "", ""},
      {"sfo1", {200, regions}, "Invalid Serverless Function Region",
       "The serverless function region sfo1 is not supported on Korvex. Must be one of hnd1, iad1."},
      {"iad1", {200, R"({"sfo1":{"caps":["X"]}})"}, "Invalid Serverless Function Region",
       "The serverless function region iad1 is not supported on Korvex. Must be one of ."},
      {"iad1", {500, ""}, "Unable to validate attribute",
       "Unable to retrieve Korvex serverless function regions: unexpected status code: 500"},
      {"iad1", {200, R"({"iad1":{"caps":"V2_DEPLOYMENT_CREATE"}})"}, "Unable to validate attribute",
       "Unable to retrieve Korvex serverless function regions: error parsing serverless function regions response: "
       "field \"caps\": cannot unmarshal string into a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    FakeServer srv;
    srv.script({c.reply});
    ListEnv env(srv.url());
    Outcome o = run(korvex::validatorServerlessFunctionRegion(), host::Value::string(c.value));
    EXPECT_EQ(o.summary(), c.summary);
    EXPECT_EQ(o.detail(), c.detail);
    ASSERT_EQ(srv.seen().size(), 1u);
    EXPECT_EQ(srv.seen()[0].target, "/v1/regions");
  }
}

TEST(ValidatorJSON, Documents) {
  // Any JSON value will do, not just objects: numbers, null and text with spaces around it pass.
  for (const char* ok : {"42", "{}", R"({"type":"object","properties":{"a":{"type":"string"}}})", " [1, 2] ", "null"})
    EXPECT_TRUE(run(korvex::validatorJSON(), host::Value::string(ok)).diags.empty()) << ok;
  // Covers unclosed objects, empty text, single quotes and a trailing comma, so the parser has to
  // be a strict one.
  for (const char* bad : {"{", R"({"a":1)", "", "{'a':1}", "[1,]"}) {
    Outcome o = run(korvex::validatorJSON(), host::Value::string(bad));
    EXPECT_EQ(o.summary(), "Invalid value provided") << bad;
    EXPECT_EQ(o.detail().rfind("Value must be a valid JSON document, but it could not be parsed: ", 0), 0u);
    // The parser's own message sits in the middle, so the fixed start and the closing full stop
    // are what can be checked.
    EXPECT_EQ(o.detail().back(), '.');
  }
  // An unknown value can't be parsed yet, so it has to pass here.
  EXPECT_TRUE(run(korvex::validatorJSON(), host::Value::unknown(host::Type::string())).diags.empty());
}

// The validator gets the secret as its value and looks up the flag by name in the configuration
// passed beside it.
TEST(ValidatorAutomationBypass, NeedsTheFlag) {
  auto objType = host::Type::object({{"protection_bypass_for_automation", host::Type::boolean()},
                                     {"protection_bypass_for_automation_secret", host::Type::string()}});
  // Sets just the flag; the secret attribute is left out, as the validator is handed the secret
  // directly.
  auto config = [&](host::Value flag) {
    return host::Value::object(objType, {{"protection_bypass_for_automation", flag}});
  };
  const host::Value secret = host::Value::string("s3cr3t-value-of-32-characters!!!");
  const std::string detail =
      "protection_bypass_for_automation_secret is not allowed unless protection_bypass_for_automation is true.";
  struct Case {
    const char* name;
    host::Value config;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"flag true", config(host::Value::boolean(true)), false},
      {"flag false", config(host::Value::boolean(false)), true},
      {"flag left out", config(host::Value::null(host::Type::boolean())), true},
      // Only a flag known to be true allows the secret.
      {"flag unknown", config(host::Value::unknown(host::Type::boolean())), true},
  };
  for (const Case& c : cases) {
    Outcome o = run(korvex::validateAutomationBypassSecretConditional(), secret, c.config);
    EXPECT_EQ(o.summary(), c.refused ? "Invalid Configuration" : "") << c.name;
    EXPECT_EQ(o.detail(), c.refused ? detail : "") << c.name;
    // Diagnostics are printed to the user, so the refused secret must not be quoted in them.
    EXPECT_EQ(o.detail().find("s3cr3t"), std::string::npos);
  }
  // No secret, nothing to check.
  EXPECT_TRUE(run(korvex::validateAutomationBypassSecretConditional(), host::Value::null(host::Type::string()),
                  config(host::Value::boolean(false)))
                  .diags.empty());
}

// These texts are shown to users, so they are pinned word for word and a change of wording has to
// be made here as well.
TEST(Validators, Descriptions) {
  EXPECT_EQ(korvex::validatorFramework()->description(), "The framework provided is not supported on Korvex");
  EXPECT_EQ(korvex::validatorServerlessFunctionRegion()->markdownDescription(),
            "value must be a serverless function region that the platform lists as supported; the list is read "
            "from the platform when the configuration is validated");
  EXPECT_EQ(korvex::validatorJSON()->description(), "Value must be valid JSON");
  EXPECT_EQ(korvex::validateAutomationBypassSecretConditional()->description(),
            "protection_bypass_for_automation_secret is only allowed when protection_bypass_for_automation is true");
}

}  // namespace
