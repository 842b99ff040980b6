// The request pipeline against a scripted local HTTP server: URLs and team
// query, headers, status handling and APIError, rate-limit retry, transport
// and read failures, cancellation, uploads and the public-list GET.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "client/client.h"
#include "client/http.h"
#include "client_fake_server.h"

using client::Client;
using client::clientRequest;
using client::Error;
using testing_support::FakeServer;

namespace {

constexpr const char* kToken = "abcdefghijklmnopqrstuvwx";

struct Thing {
  std::string Name;
};

}  // namespace

template <>
struct client::RecordOf<Thing> {
  static const Record<Thing>& get() {
    static const auto r = Record<Thing>().field("name", &Thing::Name);
    return r;
  }
};

namespace {

clientRequest get(runtime::Context& ctx, const std::string& url) {
  clientRequest r;
  r.ctx = &ctx;
  r.method = "GET";
  r.url = url;
  return r;
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST(ClientURL, TeamQueryRules) {
  struct Case {
    std::string defaultTeam, arg;
    client::Query query;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", "", {}, "B/v1/env/e"},
      {"team_default", "", {}, "B/v1/env/e?teamId=team_default"},
      {"team_default", "team_arg", {}, "B/v1/env/e?teamId=team_arg"},
      {"", "team_arg", {}, "B/v1/env/e?teamId=team_arg"},
      {"team_default", "", {{"decrypt", "true"}}, "B/v1/env/e?decrypt=true&teamId=team_default"},
      {"", "", {{"decrypt", "true"}}, "B/v1/env/e?decrypt=true"},
  };
  for (const Case& c : cases) {
    Client cl(kToken, "B");
    client::Team t;
    t.ID = c.defaultTeam;
    cl.setTeam(t);
    EXPECT_EQ(cl.url("/v1/env/{}", {"e"}, c.arg, c.query), c.want) << c.defaultTeam << " / " << c.arg;
    EXPECT_EQ(cl.teamID(c.arg), c.arg.empty() ? c.defaultTeam : c.arg);
  }
}

// Whatever an ID holds, it stays one path segment or one query value: it can
// never reach another endpoint, drop the team scope or add a query.
TEST(ClientURL, SegmentsAndQueryValuesAreEscaped) {
  struct Case {
    std::string value, segment, query;  // the value; as a path segment; as a query value
  };
  const std::vector<Case> cases = {
      {"prj_a", "prj_a", "prj_a"},
      {"a/b", "a%2Fb", "a%2Fb"},
      // A whole dot segment would be resolved away by the next hop.
      {"..", "%2E%2E", ".."},
      {".", "%2E", "."},
      {"...", "...", "..."},
      {".a", ".a", ".a"},
      {"../../v9/projects/x", "..%2F..%2Fv9%2Fprojects%2Fx", "..%2F..%2Fv9%2Fprojects%2Fx"},
      {"prj_a?", "prj_a%3F", "prj_a%3F"},
      {"prj_a#", "prj_a%23", "prj_a%23"},
      {"prj_a?teamId=other", "prj_a%3FteamId%3Dother", "prj_a%3FteamId%3Dother"},
      {"50%", "50%25", "50%25"},
      {"a b\tc", "a%20b%09c", "a%20b%09c"},
      {"caf\xc3\xa9", "caf%C3%A9", "caf%C3%A9"},
      {"A-z_0.9~", "A-z_0.9~", "A-z_0.9~"},
      {"", "", ""},
  };
  Client cl(kToken, "https://api.test");
  for (const Case& c : cases) {
    // a first, a middle and a last path segment, and a query value
    EXPECT_EQ(cl.urlWithoutTeam("/v2/teams/{}", {c.value}), "https://api.test/v2/teams/" + c.segment) << c.value;
    EXPECT_EQ(cl.url("/v9/projects/{}/env/{}", {c.value, "e1"}, "team_1"),
              "https://api.test/v9/projects/" + c.segment + "/env/e1?teamId=team_1")
        << c.value;
    EXPECT_EQ(cl.url("/v9/projects/p/env/{}", {c.value}, "team_1"),
              "https://api.test/v9/projects/p/env/" + c.segment + "?teamId=team_1")
        << c.value;
    EXPECT_EQ(cl.url("/v1/x", {}, c.value, {{"slug", c.value}}),
              "https://api.test/v1/x?slug=" + c.query + (c.value.empty() ? "" : "&teamId=" + c.query))
        << c.value;
  }
  EXPECT_EQ(cl.urlWithoutTeam("/v2/teams/{}", {"my team/x"}), "https://api.test/v2/teams/my%20team%2Fx");
}

// The HTTP library sends the path as built: an encoded dot segment is never
// resolved into the route above it, whatever the method.
TEST(ClientURL, DotSegmentsReachTheServerAsSent) {
  FakeServer srv;
  srv.script({{204, ""}});
  Client cl(kToken, srv.url());
  runtime::Context ctx;
  struct Case {
    const char* method;
    std::vector<std::string> ids;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"GET", {"prj_x", ".."}, "/v10/projects/prj_x/env/%2E%2E"},
      {"DELETE", {"prj_x", ".."}, "/v10/projects/prj_x/env/%2E%2E"},
      {"DELETE", {"..", "."}, "/v10/projects/%2E%2E/env/%2E"},
      {"PATCH", {".", "env_1"}, "/v10/projects/%2E/env/env_1"},
  };
  for (const Case& c : cases) {
    clientRequest req = get(ctx, cl.url("/v10/projects/{}/env/{}", {c.ids[0], c.ids[1]}, "team_1"));
    req.method = c.method;
    ASSERT_FALSE(cl.doRequest(req)) << c.method;
    EXPECT_EQ(srv.seen().back().method, c.method);
    EXPECT_EQ(srv.seen().back().target, c.want + "?teamId=team_1");
  }
}

TEST(ClientURL, BaseURLFromEnvironment) {
  ::setenv("KORVEX_API_URL", "http://127.0.0.1:9/", 1);
  EXPECT_EQ(client::apiBaseURL(), "http://127.0.0.1:9");
  ::unsetenv("KORVEX_API_URL");
  EXPECT_EQ(client::apiBaseURL(), "https://api.korvex.com");
  ::setenv("KORVEX_FRAMEWORKS_URL", "http://127.0.0.1:9/fw", 1);
  EXPECT_EQ(client::frameworksURL(), "http://127.0.0.1:9/fw");
  ::unsetenv("KORVEX_FRAMEWORKS_URL");
  EXPECT_EQ(client::regionsURL(), client::kDefaultRegionsURL);
}

TEST(ClientPipeline, HeadersAndBody) {
  FakeServer srv;
  srv.script({{200, R"({"name":"n"})"}});
  Client cl(kToken, srv.url());
  runtime::Context ctx;

  Thing out;
  ASSERT_FALSE(cl.doRequest(get(ctx, srv.url() + "/v1/things/a b"), &out)) << "GET";
  EXPECT_EQ(out.Name, "n");

  clientRequest post = get(ctx, srv.url() + "/v1/things");
  post.method = "POST";
  post.body = R"({"name":"new"})";
  ASSERT_FALSE(cl.doRequest(post, &out));

  clientRequest del = get(ctx, srv.url() + "/v1/things/x");
  del.method = "DELETE";
  ASSERT_FALSE(cl.doRequest(del));

  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.header("user-agent"), "terraform-provider-korvex/2.15.1");
    EXPECT_EQ(s.header("authorization"), std::string("Bearer ") + kToken);
  }
  EXPECT_EQ(seen[0].target, "/v1/things/a%20b");  // a blank cannot travel as it is
  EXPECT_FALSE(seen[0].has("content-type"));
  EXPECT_EQ(seen[1].method, "POST");
  EXPECT_EQ(seen[1].header("content-type"), "application/json");
  EXPECT_EQ(seen[1].body, R"({"name":"new"})");
  EXPECT_EQ(seen[2].method, "DELETE");
  EXPECT_FALSE(seen[2].has("content-type"));
  EXPECT_TRUE(seen[2].body.empty());
}

TEST(ClientPipeline, StatusHandling) {
  struct Case {
    const char* name;
    FakeServer::Reply reply;
    bool wantResult;
    bool errorOnNoContent;
    std::string wantText;  // "" = success; a trailing '*' = prefix
    int wantStatus;        // status of the APIError in the chain, 0 = none
  };
  const std::vector<Case> cases = {
      {"ok", {200, R"({"name":"x","extra":1})"}, true, false, "", 0},
      {"ok without result ignores body", {200, "not json"}, false, false, "", 0},
      {"empty 200 with result", {200, ""}, true, false,
       "error unmarshaling response: status 200, content type none, an empty answer", 0},
      {"not json", {200, "<html>"}, true, false,
       "error unmarshaling response: status 200, content type none, 6 bytes that are not JSON (parsing stopped at "
       "byte 1)",
       0},
      {"wrong type", {200, R"({"name":5})"}, true, false,
       "error unmarshaling response {\"name\":5}: field \"name\": cannot unmarshal number into a string", 0},
      {"204 with errorOnNoContent", {204, ""}, true, true, "no_content - No content", 204},
      {"204 without result", {204, ""}, false, true, "", 0},
      {"404 empty body", {404, ""}, true, false, "404 - Not Found", 404},
      {"404 without error object", {404, R"({"foo":1})"}, true, false,
       "error performing API request: 404 {\"foo\":1}", 0},
      {"400 api error", {400, R"({"error":{"code":"bad_request","message":"nope"}})"}, false, false,
       "bad_request - nope", 400},
      {"error keys in other case", {409, R"({"Error":{"Code":"conflict","MESSAGE":"taken"}})"}, true, false,
       "conflict - taken", 409},
      {"message of wrong type", {500, R"({"error":{"code":"x","message":5}})"}, true, false,
       "error unmarshaling response for status code 500: field \"message\": cannot unmarshal number into a string: "
       "{\"error\":{\"code\":\"x\",\"message\":5}}",
       0},
      {"html error page", {502, "<html><title>Bad gateway</title></html>", {{"Content-Type", "text/html"}}}, true,
       false,
       "error performing API request: 502 Bad Gateway: status 502, content type \"text/html\", 39 bytes that are not "
       "JSON (parsing stopped at byte 1), an HTML page titled \"Bad gateway\"",
       0},
      {"truncated body", {200, R"({"name":"abcdefghijklmnop"})", {}, 0, true}, true, false,
       "error reading response body: *", 0},
      {"closed without answer", {200, "", {}, 0, false, true}, true, false, "error doing http request: *", 0},
      {"redirect is not followed", {302, "", {{"Location", "/elsewhere"}}}, true, false, "302 - Found", 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer srv;
    srv.script({c.reply});
    Client cl(kToken, srv.url());
    cl.setSleeper([](const runtime::Context&, std::chrono::milliseconds) { return false; });
    runtime::Context ctx;
    clientRequest req = get(ctx, srv.url() + "/v1/things/t");
    req.errorOnNoContent = c.errorOnNoContent;
    Thing out;
    Error e = c.wantResult ? cl.doRequest(req, &out) : cl.doRequest(req);
    if (c.wantText.empty()) {
      EXPECT_FALSE(e) << e.text();
      continue;
    }
    ASSERT_TRUE(e);
    if (c.wantText.back() == '*') {
      EXPECT_EQ(e.text().rfind(c.wantText.substr(0, c.wantText.size() - 1), 0), 0u) << e.text();
    } else {
      EXPECT_EQ(e.text(), c.wantText);
    }
    EXPECT_EQ(e.statusCode(), c.wantStatus);
    EXPECT_EQ(e.text().find(kToken), std::string::npos);
  }
}

// A request that went out and got no usable answer is marked: the caller
// cannot tell whether it took effect. One that never left, or got an answer
// it can act on, is not.
TEST(ClientPipeline, OutcomeUnknownWhenSentWithoutUsableAnswer) {
  struct Case {
    const char* name;
    const char* method;
    FakeServer::Reply reply;
    bool wantUnknown;
  };
  const std::vector<Case> cases = {
      {"connection closed after the request", "POST", {200, "", {}, 0, false, true}, true},
      {"answer cut short", "POST", {200, R"({"name":"abcdefghijklmnop"})", {}, 0, true}, true},
      {"empty 200", "POST", {200, ""}, true},
      {"malformed 200", "POST", {200, R"({"name":)"}, true},
      {"200 of the wrong shape", "PATCH", {200, R"([1,2])"}, true},
      {"gateway timeout to a write", "POST", {504, "<html><title>504</title></html>"}, true},
      {"gateway timeout to a read", "GET", {504, ""}, false},
      {"refused", "POST", {409, R"({"error":{"code":"conflict","message":"taken"}})"}, false},
      {"server error", "POST", {500, ""}, false},
      {"created", "POST", {200, R"({"name":"x"})"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer srv;
    srv.script({c.reply});
    Client cl(kToken, srv.url());
    runtime::Context ctx;
    clientRequest req = get(ctx, srv.url() + "/v1/things");
    req.method = c.method;
    req.body = R"({"name":"x"})";
    Thing out;
    Error e = cl.doRequest(req, &out);
    EXPECT_EQ(e.outcomeUnknown(), c.wantUnknown) << e.text();
    // The mark survives wrapping and changes no text.
    Error wrapped = Error::wrap("creating thing: ", e, " (retry later)");
    EXPECT_EQ(wrapped.outcomeUnknown(), c.wantUnknown);
    if (e) {
      EXPECT_EQ(wrapped.text(), "creating thing: " + e.text() + " (retry later)");
    }
  }

  // Nothing was sent: no connection could be made.
  std::string closedURL;
  {
    FakeServer gone;
    closedURL = gone.url();
  }
  Client cl(kToken, closedURL);
  runtime::Context ctx;
  clientRequest req = get(ctx, closedURL + "/v1/things");
  req.method = "POST";
  Error refused = cl.doRequest(req);
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused.outcomeUnknown());

  // Cancelled while waiting for the answer: the request had gone out.
  FakeServer slow;
  slow.script({{200, "{}", {}, 60000}});
  runtime::Context stopped;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stopped.stopSignal()->fire();
  });
  Client sc(kToken, slow.url());
  clientRequest post = get(stopped, slow.url() + "/v1/things");
  post.method = "POST";
  post.body = "{}";
  Error cut = sc.doRequest(post);
  stopper.join();
  EXPECT_TRUE(cut.outcomeUnknown()) << cut.text();
  // Cancelled before sending: nothing went out.
  EXPECT_FALSE(sc.doRequest(post).outcomeUnknown());
  EXPECT_FALSE(Error::make("plain").outcomeUnknown());
  EXPECT_EQ(Error::unknownOutcome(Error::make("plain")).text(), "plain");
}

TEST(ClientPipeline, BodyHandedBackUndecoded) {
  FakeServer srv;
  srv.script({{200, ""}, {200, "[1,"}, {204, ""}, {404, ""}});
  Client cl(kToken, srv.url());
  runtime::Context ctx;
  clientRequest req = get(ctx, srv.url() + "/v2/teams/t");
  std::string body = "stale";
  EXPECT_FALSE(cl.doRequestBody(req, body));
  EXPECT_EQ(body, "");
  EXPECT_FALSE(cl.doRequestBody(req, body));
  EXPECT_EQ(body, "[1,");
  req.errorOnNoContent = true;
  EXPECT_EQ(cl.doRequestBody(req, body).statusCode(), 204);
  EXPECT_TRUE(cl.doRequestBody(req, body).isNotFound());
}

TEST(ClientPipeline, APIErrorCarriesRawBodyAndSurvivesWrapping) {
  FakeServer srv;
  const std::string body = R"({"error":{"code":"not_found","message":"Project not found"}})";
  srv.script({{404, body}});
  Client cl(kToken, srv.url());
  runtime::Context ctx;
  Error e = cl.doRequest(get(ctx, srv.url() + "/v9/projects/p"));
  Error wrapped = Error::wrap("unable to get project: ", Error::wrap("outer: ", e));
  ASSERT_NE(wrapped.apiError(), nullptr);
  EXPECT_TRUE(wrapped.isNotFound());
  EXPECT_EQ(wrapped.apiError()->RawMessage, body);
  EXPECT_EQ(wrapped.apiError()->retryAfter, 1000);
  EXPECT_EQ(wrapped.text(), "unable to get project: outer: not_found - Project not found");
}

// A sleeper that counts the waits instead of sleeping.
struct CountingSleeper {
  std::mutex mu;
  std::vector<std::chrono::milliseconds> waits;
  client::Sleeper get() {
    return [this](const runtime::Context&, std::chrono::milliseconds d) {
      std::lock_guard<std::mutex> lock(mu);
      waits.push_back(d);
      return false;
    };
  }
  double total() {
    std::lock_guard<std::mutex> lock(mu);
    double s = 0;
    for (auto d : waits) s += static_cast<double>(d.count()) / 1000;
    return s;
  }
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

const std::string kLimited = R"({"error":{"code":"rate_limited","message":"slow down"}})";

FakeServer::Reply tooMany(const char* retryAfter) {
  FakeServer::Reply r{429, kLimited};
  if (retryAfter) r.headers.push_back({"Retry-After", retryAfter});
  return r;
}

// A 429 is retried while the call's waiting stays within the budget: the
// time the platform names, else a backoff of about 1 s, 2 s, 4 s, ...; the
// waits include the spread of up to a second after the gate opens.
TEST(ClientPipeline, RateLimitRetry) {
  const FakeServer::Reply done{200, R"({"name":"x"})"};
  struct Case {
    const char* name;
    std::vector<FakeServer::Reply> replies;
    int budgetSeconds;
    size_t wantAttempts;
    bool wantOK;
    double minWait, maxWait;  // seconds waited in all
    std::string wantIn;       // in the error text
  };
  const std::vector<Case> cases = {
      {"retry after 2 then success", {tooMany("2"), done}, 600, 2, true, 2.0, 3.0, ""},
      {"retry after 300 fits the budget", {tooMany("300"), done}, 600, 2, true, 300.0, 301.0, ""},
      {"no retry-after: backoff", {tooMany(nullptr), tooMany(nullptr), tooMany(nullptr), done}, 600, 4, true,
       0.8 + 1.6 + 3.2, 1.2 + 2.4 + 4.8 + 3.0, ""},
      {"retry after 0: backoff", {tooMany("0"), done}, 600, 2, true, 0.8, 2.2, ""},
      {"retry after a date: backoff", {tooMany("Wed, 21 Oct 2015 07:28:00 GMT"), done}, 600, 2, true, 0.8, 2.2, ""},
      {"empty 429 body", {{429, "", {{"Retry-After", "1"}}}, done}, 600, 2, true, 1.0, 2.0, ""},
      {"html 429 page", {{429, "<html><title>Too many</title></html>"}, done}, 600, 2, true, 0.8, 2.2, ""},
      {"reset instead of retry-after", {{429, kLimited, {{"X-RateLimit-Reset", "3"}}}, done}, 600, 2, true, 3.0, 4.0,
       ""},
      {"a wait beyond the budget ends the call", {tooMany("60")}, 30, 1, false, 0, 0,
       "rate_limited - slow down (the platform asks to wait 60 s, more than the 30 s left"},
      {"backoff until the budget runs out", {tooMany(nullptr)}, 5, 3, false, 2.4, 5.0, "KORVEX_RATE_LIMIT_WAIT"},
      {"no waiting allowed", {tooMany("1")}, 0, 1, false, 0, 0, "more than the 0 s left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer srv;
    srv.script(c.replies);
    Client cl(kToken, srv.url());
    CountingSleeper sleeper;
    cl.setSleeper(sleeper.get());
    cl.setRateLimitWait(std::chrono::seconds(c.budgetSeconds));
    runtime::Context ctx;
    Thing out;
    testing::internal::CaptureStderr();
    Error e = cl.doRequest(get(ctx, srv.url() + "/v1/things/t"), &out);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(srv.seen().size(), c.wantAttempts);
    EXPECT_EQ(!e, c.wantOK) << e.text();
    EXPECT_GE(sleeper.total(), c.minWait);
    EXPECT_LE(sleeper.total(), c.maxWait);
    if (!c.wantOK) {
      EXPECT_EQ(e.statusCode(), 429);
    }
    EXPECT_NE(e.text().find(c.wantIn), std::string::npos) << e.text();
    // One warning when the gate closes, whatever the number of waits.
    EXPECT_EQ(count(log, "rate limit reached, pausing requests"), c.wantAttempts > 1 ? 1u : 0u) << log;
    if (c.wantAttempts > 1) {
      EXPECT_NE(log.find(R"("@level":"warn")"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find(kToken), std::string::npos);
  }
}

// The gate is the client's: a 429 to one call holds back every other call
// of the client, and many calls limited at once give one warning.
TEST(ClientPipeline, RateLimitGateIsShared) {
  FakeServer srv;
  std::atomic<int> n{0};
  srv.setHandler([&](const FakeServer::Seen&) {
    return ++n <= 4 ? tooMany("30") : FakeServer::Reply{200, R"({"name":"x"})"};
  });
  Client cl(kToken, srv.url());
  CountingSleeper sleeper;
  cl.setSleeper(sleeper.get());
  testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      runtime::Context ctx;
      Thing out;
      if (!cl.doRequest(get(ctx, srv.url() + "/v1/things/t"), &out)) ++good;
    });
  for (auto& th : threads) th.join();
  // A later call waits at the gate before it is sent at all.
  runtime::Context ctx;
  Thing out;
  const size_t before = srv.seen().size();
  const size_t waitsBefore = sleeper.waits.size();
  ASSERT_FALSE(cl.doRequest(get(ctx, srv.url() + "/v1/things/later"), &out));
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(good.load(), 4);
  EXPECT_EQ(srv.seen().size(), before + 1);
  ASSERT_EQ(sleeper.waits.size(), waitsBefore + 1);
  EXPECT_GE(sleeper.waits.back(), std::chrono::seconds(25));
  EXPECT_EQ(count(log, "rate limit reached, pausing requests"), 1u) << log;
  EXPECT_NE(log.find(R"("seconds":30)"), std::string::npos) << log;
}

// An answer that leaves no request until the reset closes the gate without
// waiting for a 429; the waiting requests go out spread over a second.
TEST(ClientPipeline, RemainingZeroClosesTheGateUntilReset) {
  FakeServer srv;
  const long long reset =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
      5;
  srv.script({{200, R"({"name":"x"})", {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", std::to_string(reset)}}},
              {200, R"({"name":"y"})", {{"X-RateLimit-Remaining", "9"}}}});
  Client cl(kToken, srv.url());
  CountingSleeper sleeper;
  cl.setSleeper(sleeper.get());
  runtime::Context ctx;
  Thing out;
  testing::internal::CaptureStderr();
  ASSERT_FALSE(cl.doRequest(get(ctx, srv.url() + "/v1/things/a"), &out));
  EXPECT_TRUE(sleeper.waits.empty());
  ASSERT_FALSE(cl.doRequest(get(ctx, srv.url() + "/v1/things/b"), &out));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(sleeper.waits.size(), 1u);  // the second call waited before it was sent
  EXPECT_GE(sleeper.total(), 3.0);
  EXPECT_LE(sleeper.total(), 6.0);
  EXPECT_EQ(srv.seen().size(), 2u);
}

// Cancellation ends a rate-limit wait at once, and nothing more is sent.
TEST(ClientPipeline, CancelledDuringRateLimitWaitFailsNextAttempt) {
  FakeServer srv;
  srv.script({{429, R"({"error":{"code":"rate_limited","message":"m"}})", {{"Retry-After", "60"}}}});
  Client cl(kToken, srv.url());
  runtime::Context ctx;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ctx.stopSignal()->fire();
  });
  auto start = std::chrono::steady_clock::now();
  testing::internal::CaptureStderr();
  Error e = cl.doRequest(get(ctx, srv.url() + "/v1/things/t"));
  testing::internal::GetCapturedStderr();
  stopper.join();
  ASSERT_TRUE(e);
  EXPECT_LT(secondsSince(start), 10.0);
  EXPECT_EQ(e.text().rfind("error doing http request: ", 0), 0u) << e.text();
  EXPECT_NE(e.text().find("context canceled"), std::string::npos);
  EXPECT_EQ(srv.seen().size(), 1u);  // the retry was never sent
}

// Reads are sent again after failures that may pass (up to 3 times, about
// 0.5 s, 1 s, 2 s apart); writes and other failures are not.
TEST(ClientPipeline, ReadRetries) {
  const FakeServer::Reply done{200, R"({"name":"x"})"};
  const FakeServer::Reply closed{200, "", {}, 0, false, true};
  const FakeServer::Reply cut{200, R"({"name":"abcdefghijklmnop"})", {}, 0, true};
  struct Case {
    const char* name;
    const char* method;
    std::vector<FakeServer::Reply> replies;
    size_t wantAttempts;
    bool wantOK;
  };
  const std::vector<Case> cases = {
      {"gateway errors then success", "GET", {{503, ""}, {502, "<html></html>"}, {504, ""}, done}, 4, true},
      {"unavailable throughout", "GET", {{503, ""}}, 4, false},
      {"connection lost, answer cut short, then success", "GET", {closed, cut, done}, 3, true},
      {"server error is not retried", "GET", {{500, ""}, done}, 1, false},
      {"refusal is not retried", "GET", {{404, ""}, done}, 1, false},
      {"a write is never retried", "POST", {{503, ""}, done}, 1, false},
      {"nor a lost write", "PATCH", {closed, done}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer srv;
    srv.script(c.replies);
    Client cl(kToken, srv.url());
    CountingSleeper sleeper;
    cl.setSleeper(sleeper.get());
    runtime::Context ctx;
    clientRequest req = get(ctx, srv.url() + "/v1/things/t");
    req.method = c.method;
    Thing out;
    Error e = cl.doRequest(req, &out);
    EXPECT_EQ(srv.seen().size(), c.wantAttempts);
    EXPECT_EQ(!e, c.wantOK) << e.text();
    ASSERT_EQ(sleeper.waits.size(), c.wantAttempts - 1);
    for (size_t i = 0; i < sleeper.waits.size(); ++i) {
      const auto nominal = std::chrono::milliseconds(500 << i);
      EXPECT_GE(sleeper.waits[i], nominal * 8 / 10);
      EXPECT_LT(sleeper.waits[i], nominal * 12 / 10);
    }
  }
  // A connection refused outright is retried too; a URL refused before sending is not.
  std::string closedURL;
  {
    FakeServer gone;
    closedURL = gone.url();
  }
  Client cl(kToken, closedURL);
  CountingSleeper sleeper;
  cl.setSleeper(sleeper.get());
  runtime::Context ctx;
  EXPECT_TRUE(cl.doRequest(get(ctx, closedURL + "/v1/x")));
  EXPECT_EQ(sleeper.waits.size(), 3u);
  EXPECT_TRUE(cl.doRequest(get(ctx, "http://10.0.0.1/v1/x")));
  EXPECT_EQ(sleeper.waits.size(), 3u);
}

// One DEBUG record per exchange: method, URL without query values, status,
// duration, attempt and answer size; never the token or a query value.
TEST(ClientPipeline, ExchangeRecords) {
  FakeServer srv;
  srv.script({{503, ""}, {200, R"({"name":"x"})"}});
  Client cl(kToken, srv.url());
  CountingSleeper sleeper;
  cl.setSleeper(sleeper.get());
  runtime::Context ctx;
  Thing out;
  testing::internal::CaptureStderr();
  ASSERT_FALSE(cl.doRequest(get(ctx, srv.url() + "/v9/projects/p?decrypt=true&teamId=team_secretive"), &out));
  std::string log = testing::internal::GetCapturedStderr();
  std::vector<nlohmann::json> records;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t end = log.find('\n', pos);
    if (end == std::string::npos) end = log.size();
    auto j = nlohmann::json::parse(log.substr(pos, end - pos), nullptr, false);
    if (!j.is_discarded() && j.value("@message", "") == "API exchange") records.push_back(j);
    pos = end + 1;
  }
  ASSERT_EQ(records.size(), 2u) << log;
  for (size_t i = 0; i < records.size(); ++i) {
    const auto& r = records[i];
    EXPECT_EQ(r["@level"], "debug");
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["url"], srv.url() + "/v9/projects/p?decrypt=&teamId=");
    EXPECT_EQ(r["attempt"], static_cast<int>(i + 1));
    EXPECT_TRUE(r["duration_ms"].is_number());
  }
  EXPECT_EQ(records[0]["status"], 503);
  EXPECT_EQ(records[0]["response_bytes"], 0);
  EXPECT_EQ(records[1]["status"], 200);
  EXPECT_EQ(records[1]["response_bytes"], 12);
  EXPECT_EQ(log.find("team_secretive"), std::string::npos);
  EXPECT_EQ(log.find(kToken), std::string::npos);
}

// An answer that is not JSON is described (status, content type, length,
// where parsing stopped, an HTML page's title), never quoted: whatever it
// holds reaches no error text and no log.
TEST(ClientPipeline, UnparsableAnswersAreNeverQuoted) {
  const std::string secret = "bypass-s3cret-0123456789";
  const std::vector<std::string> bodies = {
      R"({"protectionBypass":{")" + secret + R"(":{"scope":"automation-bypass"}},"name":"x)",  // a key, cut short
      R"({"name":")" + secret + R"(", "id": })",                                             // a value, malformed
      R"({"error":{"code":"x","message":")" + secret,                                       // an error, cut short
      "<html><head><title>502 Bad Gateway</title></head><body>" + secret + "</body></html>",
      secret + "\n",
  };
  for (int status : {200, 400, 404, 500, 502}) {
    for (const std::string& body : bodies) {
      for (const char* method : {"GET", "POST"}) {
        SCOPED_TRACE(std::to_string(status) + " " + method + " " + body.substr(0, 12));
        FakeServer srv;
        srv.script({{status, body, {{"Content-Type", "text/html; charset=utf-8"}}}});
        Client cl(kToken, srv.url());
        CountingSleeper sleeper;
        cl.setSleeper(sleeper.get());
        runtime::Context ctx;
        clientRequest req = get(ctx, srv.url() + "/v1/things/t");
        req.method = method;
        Thing out;
        testing::internal::CaptureStderr();
        Error e = cl.doRequest(req, &out);
        std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(e);
        EXPECT_EQ(e.text().find(secret), std::string::npos) << e.text();
        EXPECT_EQ(log.find(secret), std::string::npos) << log;
        EXPECT_NE(e.text().find("status " + std::to_string(status)), std::string::npos) << e.text();
        EXPECT_NE(e.text().find("content type \"text/html; charset=utf-8\""), std::string::npos) << e.text();
        EXPECT_NE(e.text().find(std::to_string(body.size()) + " bytes that are not JSON (parsing stopped at byte "),
                  std::string::npos)
            << e.text();
        if (body.rfind("<html>", 0) == 0) {
          EXPECT_NE(e.text().find("an HTML page titled \"502 Bad Gateway\""), std::string::npos) << e.text();
        }
      }
    }
  }
}

TEST(ClientPipeline, CancellationEndsASlowRequest) {
  FakeServer srv;
  srv.script({{200, "{}", {}, 60000}});
  Client cl(kToken, srv.url());
  runtime::Context ctx;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx.stopSignal()->fire();
  });
  auto start = std::chrono::steady_clock::now();
  Error e = cl.doRequest(get(ctx, srv.url() + "/slow"));
  double took = secondsSince(start);
  stopper.join();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text().rfind("error doing http request: ", 0), 0u) << e.text();
  EXPECT_NE(e.text().find("context canceled"), std::string::npos) << e.text();
  EXPECT_LT(took, 30.0);  // far from the minute the answer would have taken

  // An already cancelled context sends nothing.
  size_t before = srv.seen().size();
  EXPECT_TRUE(cl.doRequest(get(ctx, srv.url() + "/again")));
  EXPECT_EQ(srv.seen().size(), before);
}

TEST(ClientPipeline, TransportFailures) {
  runtime::Context ctx;
  std::string closedURL;
  {
    FakeServer gone;
    closedURL = gone.url();
  }
  struct Case {
    std::string url;
    std::string wantIn;
    bool unreachable = false;  // the error names where the API's URL comes from
  };
  const std::vector<Case> cases = {
      {closedURL + "/v1/x", "error doing http request: GET \"" + closedURL + "/v1/x\": ", true},
      {"http://api.korvex.com/v1/x", "refusing plain http to \"api.korvex.com\""},
      {"http://10.0.0.1/v1/x", "refusing plain http"},
      {"ftp://127.0.0.1/x", "unsupported protocol scheme \"ftp\""},
      {"https:///x", "no host in request URL"},
  };
  for (const Case& c : cases) {
    Client cl(kToken, "");
    cl.setSleeper([](const runtime::Context&, std::chrono::milliseconds) { return false; });
    Error e = cl.doRequest(get(ctx, c.url));
    ASSERT_TRUE(e) << c.url;
    EXPECT_NE(e.text().find(c.wantIn), std::string::npos) << e.text();
    EXPECT_EQ(e.text().find(". The Korvex API could not be reached; its URL comes from ") != std::string::npos,
              c.unreachable)
        << e.text();
    EXPECT_EQ(e.text().rfind("error doing http request: ", 0), 0u) << e.text();
    EXPECT_EQ(e.statusCode(), 0);
  }
  // A malformed request is returned as it is, before any sending.
  Client cl(kToken, "");
  clientRequest bad = get(ctx, "http://127.0.0.1:1/a\nb");
  EXPECT_EQ(cl.doRequest(bad).text(), "invalid URL: invalid control character in URL");
  bad = get(ctx, "http://127.0.0.1:1/a");
  bad.method = "GE T";
  EXPECT_EQ(cl.doRequest(bad).text(), "invalid method \"GE T\"");
}

TEST(ClientPipeline, LoopbackNamesAreAccepted) {
  FakeServer srv;
  srv.script({{200, R"({"name":"x"})"}});
  const std::string port = srv.url().substr(srv.url().rfind(':') + 1);
  runtime::Context ctx;
  Client cl(kToken, "");
  for (const std::string host : {"127.0.0.1", "localhost", "LOCALHOST"}) {
    Thing out;
    EXPECT_FALSE(cl.doRequest(get(ctx, "http://" + host + ":" + port + "/x"), &out)) << host;
  }
}

TEST(ClientPipeline, OversizedAnswerIsRefused) {
  FakeServer srv;
  FakeServer::Reply huge;
  huge.fillBytes = client::http::kMaxBodyBytes + 1;
  srv.script({huge});
  Client cl(kToken, srv.url());
  runtime::Context ctx;
  Thing out;
  Error e = cl.doRequest(get(ctx, srv.url() + "/huge"), &out);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text(), "error reading response body: GET \"" + srv.url() + "/huge\": the answer is larger than 256 MiB");
}

TEST(ClientPipeline, LargeAnswerWithinLimitDecodes) {
  FakeServer srv;
  const std::string name(8 << 20, 'n');
  srv.script({{200, R"({"name":")" + name + R"("})"}});
  Client cl(kToken, srv.url());
  runtime::Context ctx;
  Thing out;
  ASSERT_FALSE(cl.doRequest(get(ctx, srv.url() + "/big"), &out));
  EXPECT_EQ(out.Name.size(), name.size());
}

TEST(ClientPipeline, ConcurrentRequestsShareTheClient) {
  FakeServer srv;
  srv.setHandler([](const FakeServer::Seen& s) {
    return FakeServer::Reply{200, R"({"name":")" + s.target + R"("})", {}, 20};
  });
  Client cl(kToken, srv.url());
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      runtime::Context ctx;
      for (int i = 0; i < 10; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        Thing out;
        if (!cl.doRequest(get(ctx, srv.url() + path), &out) && out.Name == path) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 60);
}

// A body handed over in small pieces, as a file is read while it is sent; it
// can be told to refuse at some offset.
class PieceBody final : public client::BodySource {
 public:
  explicit PieceBody(std::string data, size_t failAt = std::string::npos) : data_(std::move(data)), failAt_(failAt) {}
  int64_t size() const override { return static_cast<int64_t>(data_.size()); }
  bool rewind() override {
    pos_ = 0;
    ++rewinds;
    return true;
  }
  long long read(char* buf, size_t n) override {
    if (pos_ >= failAt_) return -1;
    const size_t k = std::min({n, size_t{777}, data_.size() - pos_});
    data_.copy(buf, k, pos_);
    pos_ += k;
    return static_cast<long long>(k);
  }
  std::string failure() const override { return pos_ >= failAt_ ? "the file changed while it was sent" : ""; }
  int rewinds = 0;

 private:
  std::string data_;
  size_t failAt_;
  size_t pos_ = 0;
};

TEST(ClientUpload, StreamedBodyRetriedWholeAfterARateLimit) {
  FakeServer srv;
  srv.script({{200, ""}, {429, R"({"error":{"code":"rate_limited","message":"m"}})", {{"Retry-After", "1"}}},
              {200, ""}, {429, R"({"error":{"code":"rate_limited","message":"m"}})"}, {200, ""}});
  Client cl(kToken, srv.url());
  int waits = 0;
  cl.setSleeper([&](const runtime::Context&, std::chrono::milliseconds) {
    ++waits;
    return false;
  });
  runtime::Context ctx;
  client::StringBody small(std::string("\x00\x01binary\xff", 9));
  ASSERT_FALSE(cl.doUpload(ctx, srv.url() + "/v2/dakto/files?teamId=t", small, {"x-korvex-digest: abc123"}));

  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  PieceBody pieces(big);
  ASSERT_FALSE(cl.doUpload(ctx, srv.url() + "/v2/dakto/files", pieces, {}));
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(pieces.rewinds, 2);  // each attempt starts from the first byte

  // A 429 without a usable Retry-After waits a backoff, through the same gate.
  client::StringBody again("again");
  EXPECT_FALSE(cl.doUpload(ctx, srv.url() + "/v2/dakto/files", again, {}));
  EXPECT_GE(waits, 2);

  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[4].body, "again");
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v2/dakto/files?teamId=t");
  EXPECT_EQ(seen[0].body, std::string("\x00\x01binary\xff", 9));
  EXPECT_EQ(seen[0].header("content-type"), "application/octet-stream");
  EXPECT_EQ(seen[0].header("x-korvex-digest"), "abc123");
  EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + kToken);
  EXPECT_FALSE(seen[0].has("user-agent"));
  EXPECT_EQ(seen[1].body, big);
  EXPECT_EQ(seen[2].body, big);
  EXPECT_EQ(seen[1].header("content-length"), "300000");
}

TEST(ClientUpload, RefusedBodyEndsTheExchangeUnfinished) {
  FakeServer srv;
  srv.script({{200, ""}});
  Client cl(kToken, srv.url());
  runtime::Context ctx;
  PieceBody body(std::string(100000, 'x'), 50000);
  Error e = cl.doUpload(ctx, srv.url() + "/v2/dakto/files", body, {});
  EXPECT_EQ(e.text(), "error doing http request: POST \"" + srv.url() + "/v2/dakto/files\": the file changed while it was sent");
  // The server never got a whole body, so nothing was answered as stored.
  for (const auto& s : srv.seen()) EXPECT_NE(s.body.size(), 100000u);
}

TEST(ClientPlainGet, NoTokenAndStatusKept) {
  FakeServer srv;
  srv.script({{503, "down"}, {200, "[]"}, {200, "0123456789abcdef", {}, 0, true}});
  runtime::Context ctx;
  auto r = client::plainGet(ctx, srv.url() + "/v1/frameworks");
  ASSERT_TRUE(r.failure.ok());
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "down");
  r = client::plainGet(ctx, srv.url() + "/v1/frameworks");
  EXPECT_EQ(r.body, "[]");
  r = client::plainGet(ctx, srv.url() + "/v1/frameworks");
  EXPECT_FALSE(r.failure.ok());
  EXPECT_EQ(r.status, 200);  // the body failed, not the exchange
  for (const auto& s : srv.seen()) EXPECT_FALSE(s.has("authorization"));
}

TEST(ClientTeam, GetTeamAndTeamOf) {
  FakeServer srv;
  srv.setHandler([](const FakeServer::Seen& s) {
    if (s.target == "/v2/teams/my-team")
      return FakeServer::Reply{200, R"({"id":"team_1","name":"My Team","slug":"my-team","description":null})"};
    return FakeServer::Reply{404, R"({"error":{"code":"not_found","message":"Team not found"}})"};
  });
  Client cl(kToken, srv.url());
  client::Team def;
  def.ID = "team_default";
  cl.setTeam(def);
  runtime::Context ctx;

  testing::internal::CaptureStderr();
  auto t = client::GetTeam(cl, ctx, "my-team");
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(t.ok()) << t.error().text();
  EXPECT_EQ(t.value().ID, "team_1");
  EXPECT_EQ(t.value().Slug, "my-team");
  EXPECT_FALSE(t.value().Description.has_value());
  EXPECT_NE(log.find("getting team"), std::string::npos);
  EXPECT_NE(log.find(srv.url() + "/v2/teams/my-team"), std::string::npos);
  EXPECT_EQ(srv.seen().back().target, "/v2/teams/my-team");  // no team query

  EXPECT_TRUE(client::GetTeam(cl, ctx, "other").error().isNotFound());
  size_t before = srv.seen().size();
  auto d = client::TeamOf(cl, ctx, "");
  EXPECT_EQ(d.value().ID, "team_default");
  EXPECT_EQ(srv.seen().size(), before);
  EXPECT_EQ(client::TeamOf(cl, ctx, "my-team").value().ID, "team_1");
}

}  // namespace
