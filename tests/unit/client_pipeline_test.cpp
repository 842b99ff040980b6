// The request pipeline against a scripted local HTTP server: URLs and team
// query, headers, status handling and APIError, rate-limit retry, transport
// and read failures, cancellation, uploads and the public-list GET.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "client/client.h"
#include "client/http.h"
#include "client_fake_server.h"

using client::Client;
using client::clientRequest;
using client::Error;
using testing_support::FakeServer;

namespace {

// Runs the client against a FakeServer on the local machine and checks both ends: the error or
// decoded value the caller gets, and the requests the server recorded. A typical test scripts the
// replies, builds a Client on the server's URL, sends requests made by get() and then reads
// seen(). Thing and its RecordOf specialisation give the answers a small type to decode into.
// Rate-limit waits are mostly counted through an injected sleeper, while cancellation is fired
// from a second thread during a real wait.
constexpr const char* kToken = "abcdefghijklmnopqrstuvwx";

struct Thing {
  std::string Name;
};

}  // namespace

// A specialisation has to stand in a namespace that encloses the template's own, so the unnamed
// namespace is closed before it and opened again after. It must also come before the first request
// that decodes a Thing.
template <>
struct client::RecordOf<Thing> {
  static const Record<Thing>& get() {
    // Built once, on first use. Initialising a local static is thread safe, which the concurrent
    // test needs, as its threads decode Things at the same time.
    static const auto r = Record<Thing>().field("name", &Thing::Name);
    return r;
  }
};

namespace {

// The request keeps only a pointer to the context, so the context must outlive it. Tests that need
// another method or a body change the returned request.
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

// A team argument wins over the client's default, and with neither the teamId parameter is left
// out altogether.
TEST(ClientURL, TeamQueryRules) {
  struct Case {
    std::string defaultTeam, arg;
    client::Query query;
    std::string want;
  };
  // The base URL is the bare letter B, so each wanted text shows exactly what url() puts after it.
  // Other query parameters stand before teamId.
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
    // teamID() makes the same choice without building a URL, so callers can report the team that a
    // request really addressed.
    EXPECT_EQ(cl.teamID(c.arg), c.arg.empty() ? c.defaultTeam : c.arg);
  }
}

// Whatever an ID holds, it stays one path segment or one query value: it can
// never reach another endpoint, drop the team scope or add a query.
TEST(ClientURL, SegmentsAndQueryValuesAreEscaped) {
  struct Case {
    std::string value, encoded;
  };
  // Escaping goes byte by byte: é is the two bytes C3 A9 and becomes %C3%A9, while letters, digits
  // and - _ . ~ pass unchanged. The percent sign is escaped too, so 50% becomes 50%25 and cannot
  // be taken for the start of an escape.
  const std::vector<Case> cases = {
      {"prj_a", "prj_a"},
      {"a/b", "a%2Fb"},
      {"..", ".."},  // one segment named "..": encoded dots are the same octets
      {"../../v9/projects/x", "..%2F..%2Fv9%2Fprojects%2Fx"},
      {"prj_a?", "prj_a%3F"},
      {"prj_a#", "prj_a%23"},
      {"prj_a?teamId=other", "prj_a%3FteamId%3Dother"},
      {"50%", "50%25"},
      {"a b\tc", "a%20b%09c"},
      {"caf\xc3\xa9", "caf%C3%A9"},
      {"A-z_0.9~", "A-z_0.9~"},
      {"", ""},
  };
  Client cl(kToken, "https://api.test");
  for (const Case& c : cases) {
    // a middle path segment, a last path segment, and a query value
    EXPECT_EQ(cl.url("/v9/projects/{}/env/{}", {c.value, "e1"}, "team_1"),
              "https://api.test/v9/projects/" + c.encoded + "/env/e1?teamId=team_1")
        << c.value;
    // An empty value leaves the slash before it in place: the URL then ends in
    // /env/?teamId=team_1.
    EXPECT_EQ(cl.url("/v9/projects/p/env/{}", {c.value}, "team_1"),
              "https://api.test/v9/projects/p/env/" + c.encoded + "?teamId=team_1")
        << c.value;
    // This client has no default team, so an empty value drops teamId, while an ordinary parameter
    // stays with an empty value, as slug=.
    EXPECT_EQ(cl.url("/v1/x", {}, c.value, {{"slug", c.value}}),
              "https://api.test/v1/x?slug=" + c.encoded + (c.value.empty() ? "" : "&teamId=" + c.encoded))
        << c.value;
  }
  // Checks the escaping only, since this client has no team to leave out; the GetTeam test sets a
  // default team and checks that it stays away.
  EXPECT_EQ(cl.urlWithoutTeam("/v2/teams/{}", {"my team/x"}), "https://api.test/v2/teams/my%20team%2Fx");
}

TEST(ClientURL, BaseURLFromEnvironment) {
  ::setenv("KORVEX_API_URL", "http://127.0.0.1:9/", 1);
  // The trailing slash is cut off, because paths begin with one and would otherwise follow a
  // double slash. EXPECT rather than ASSERT lets the test go on to unset the variable after a
  // mismatch.
  EXPECT_EQ(client::apiBaseURL(), "http://127.0.0.1:9");
  ::unsetenv("KORVEX_API_URL");
  // The variable is read at each call and not kept from the first one, or this would still give
  // the local address.
  EXPECT_EQ(client::apiBaseURL(), "https://api.korvex.com");
  ::setenv("KORVEX_FRAMEWORKS_URL", "http://127.0.0.1:9/fw", 1);
  EXPECT_EQ(client::frameworksURL(), "http://127.0.0.1:9/fw");
  ::unsetenv("KORVEX_FRAMEWORKS_URL");
  EXPECT_EQ(client::regionsURL(), client::kDefaultRegionsURL);
}

TEST(ClientPipeline, HeadersAndBody) {
  FakeServer srv;
  // The last scripted reply is used again when the script runs out, so this one answers all three
  // requests.
  srv.script({{200, R"({"name":"n"})"}});
  Client cl(kToken, srv.url());
  runtime::Context ctx;

  Thing out;
  // An Error converts to true when it holds an error, so ASSERT_FALSE on a request means that it
  // succeeded.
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
  // ASSERT ends the test here on a wrong count; the indexing below would otherwise run past the
  // end.
  ASSERT_EQ(seen.size(), 3u);
  for (const auto& s : seen) {
    EXPECT_EQ(s.header("user-agent"), "terraform-provider-korvex/2.15.1");
    EXPECT_EQ(s.header("authorization"), std::string("Bearer ") + kToken);
  }
  EXPECT_EQ(seen[0].target, "/v1/things/a%20b");  // a blank cannot travel as it is
  // Content-Type goes with a body: the POST has it, the GET and the DELETE do not.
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
    // Selects the overload that decodes into a Thing. Without a result the body of a successful
    // answer is not looked at, so even "not json" passes.
    bool wantResult;
    bool errorOnNoContent;
    std::string wantText;  // "" = success; a trailing '*' = prefix
    int wantStatus;        // status of the APIError in the chain, 0 = none
  };
  // Reply fields go by position: status, body, headers, delay in milliseconds, cut the body short,
  // close without answering.
  const std::vector<Case> cases = {
      {"ok", {200, R"({"name":"x","extra":1})"}, true, false, "", 0},
      {"ok without result ignores body", {200, "not json"}, false, false, "", 0},
      {"empty 200 with result", {200, ""}, true, false, "error unmarshaling response : unexpected end of JSON input", 0},
      {"not json", {200, "<html>"}, true, false, "error unmarshaling response <html>: *", 0},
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
      {"html error page", {502, "<html>bad gateway</html>"}, true, false,
       "error performing API request: 502 <html>bad gateway</html>", 0},
      {"truncated body", {200, R"({"name":"abcdefghijklmnop"})", {}, 0, true}, true, false,
       "error reading response body: *", 0},
      {"closed without answer", {200, "", {}, 0, false, true}, true, false, "error doing http request: *", 0},
      {"redirect is not followed", {302, "", {{"Location", "/elsewhere"}}}, true, false, "302 - Found", 302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server for each case, so that neither a leftover reply nor a recorded request
    // carries over to the next one.
    FakeServer srv;
    srv.script({c.reply});
    Client cl(kToken, srv.url());
    runtime::Context ctx;
    clientRequest req = get(ctx, srv.url() + "/v1/things/t");
    req.errorOnNoContent = c.errorOnNoContent;
    Thing out;
    Error e = c.wantResult ? cl.doRequest(req, &out) : cl.doRequest(req);
    if (c.wantText.empty()) {
      EXPECT_FALSE(e) << e.text();
      continue;
    }
    // A failed ASSERT leaves the whole test, not just this case; going on would compare the text
    // of an error that does not exist.
    ASSERT_TRUE(e);
    // The continue above guarantees a non-empty text, which back() needs. rfind with position 0
    // can match only at the start, so a result of 0 means that the text begins with the prefix.
    if (c.wantText.back() == '*') {
      EXPECT_EQ(e.text().rfind(c.wantText.substr(0, c.wantText.size() - 1), 0), 0u) << e.text();
    } else {
      EXPECT_EQ(e.text(), c.wantText);
    }
    // A status is kept only where the refusal became an APIError. An empty 404 gives 404, but a
    // 404 with {"foo":1} has no error object and ends as plain text with status 0, so isNotFound()
    // is false for it.
    EXPECT_EQ(e.statusCode(), c.wantStatus);
    // Error texts quote URLs and answer bodies and end up in front of users, so the token must not
    // appear in them.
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
  // A 504 is marked for a write only: the gateway may have passed the request on before giving up,
  // while a read changes nothing. A 500 or a 409 is the API's own answer and stays unmarked.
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
    // wrap() links to the inner node, so outcomeUnknown() finds the mark one step further in. The
    // "created" case wraps an empty error, which still yields an error, but one without a mark.
    EXPECT_EQ(wrapped.outcomeUnknown(), c.wantUnknown);
    if (e) {
      EXPECT_EQ(wrapped.text(), "creating thing: " + e.text() + " (retry later)");
    }
  }

  // Nothing was sent: no connection could be made.
  std::string closedURL;
  {
    // The server is gone at the end of the block, which leaves a URL with a port where nothing
    // listens.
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
  // Holds the answer back for a minute, so the stop after 200 ms falls into the wait for it.
  slow.script({{200, "{}", {}, 60000}});
  runtime::Context stopped;
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The signal has no reset, so this context stays cancelled and the same request can be sent
    // again below to check the case where nothing goes out.
    stopped.stopSignal()->fire();
  });
  Client sc(kToken, slow.url());
  clientRequest post = get(stopped, slow.url() + "/v1/things");
  post.method = "POST";
  post.body = "{}";
  Error cut = sc.doRequest(post);
  // The thread refers to locals of this test and must end before they do; destroying a thread that
  // is still joinable would end the process.
  stopper.join();
  EXPECT_TRUE(cut.outcomeUnknown()) << cut.text();
  // Cancelled before sending: nothing went out.
  EXPECT_FALSE(sc.doRequest(post).outcomeUnknown());
  EXPECT_FALSE(Error::make("plain").outcomeUnknown());
  // The mark sits in a node with no prefix or suffix of its own, so the text is that of the inner
  // error.
  EXPECT_EQ(Error::unknownOutcome(Error::make("plain")).text(), "plain");
}

TEST(ClientPipeline, BodyHandedBackUndecoded) {
  FakeServer srv;
  srv.script({{200, ""}, {200, "[1,"}, {204, ""}, {404, ""}});
  Client cl(kToken, srv.url());
  runtime::Context ctx;
  clientRequest req = get(ctx, srv.url() + "/v2/teams/t");
  // Starts with content, to show that an empty answer clears the string rather than leaving the
  // old text in it.
  std::string body = "stale";
  // Nothing is parsed here: the empty 200 and the cut-off "[1," both succeed, where doRequest with
  // a result would report an error.
  EXPECT_FALSE(cl.doRequestBody(req, body));
  EXPECT_EQ(body, "");
  EXPECT_FALSE(cl.doRequestBody(req, body));
  EXPECT_EQ(body, "[1,");
  // Makes the third reply, a 204, an APIError; without the flag it would count as a success. The
  // 404 after it is one even with an empty body.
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
  // Puts two nodes around the APIError. apiError() walks inwards until it meets it, and text()
  // joins the prefixes from the outermost in, which gives "unable to get project: outer: ".
  Error wrapped = Error::wrap("unable to get project: ", Error::wrap("outer: ", e));
  ASSERT_NE(wrapped.apiError(), nullptr);
  EXPECT_TRUE(wrapped.isNotFound());
  EXPECT_EQ(wrapped.apiError()->RawMessage, body);
  // The reply had no Retry-After header, hence the 1000 that stands for no usable value.
  EXPECT_EQ(wrapped.apiError()->retryAfter, 1000);
  EXPECT_EQ(wrapped.text(), "unable to get project: outer: not_found - Project not found");
}

TEST(ClientPipeline, RateLimitRetry) {
  const std::string limited = R"({"error":{"code":"rate_limited","message":"slow down"}})";
  // A null argument leaves the Retry-After header out, which is a different case from a header
  // with an unusable value.
  auto tooMany = [&](const char* retryAfter) {
    FakeServer::Reply r{429, limited};
    if (retryAfter) r.headers.push_back({"Retry-After", retryAfter});
    return r;
  };
  struct Case {
    const char* name;
    std::vector<FakeServer::Reply> replies;
    size_t wantAttempts;
    bool wantOK;
    // Compared for equality below: it is the exact sum of the waits handed to the sleeper.
    double minSeconds;
  };
  // A refusal is retried only with a usable, short enough Retry-After and a readable error body;
  // 300, 0, a date and an empty body each end after one attempt. In "four in a row" the single
  // reply repeats: four attempts with a one-second wait between them make 3.0, and the fourth
  // refusal is returned without waiting.
  const std::vector<Case> cases = {
      {"retry after 2 then success", {tooMany("2"), {200, R"({"name":"x"})"}}, 2, true, 2.0},
      {"retry after 300", {tooMany("300")}, 1, false, 0},
      {"no retry-after", {tooMany(nullptr)}, 1, false, 0},
      {"retry after 0", {tooMany("0")}, 1, false, 0},
      {"retry after a date", {tooMany("Wed, 21 Oct 2015 07:28:00 GMT")}, 1, false, 0},
      {"empty 429 body", {{429, "", {{"Retry-After", "1"}}}}, 1, false, 0},
      {"four in a row", {tooMany("1")}, 4, false, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeServer srv;
    srv.script(c.replies);
    Client cl(kToken, srv.url());
    // The waits are counted, not slept.
    double waited = 0;
    // Captures waited by reference, so the sum has to be declared before the request runs and live
    // as long as the client uses the sleeper.
    cl.setSleeper([&](std::chrono::seconds d) { waited += static_cast<double>(d.count()); });
    runtime::Context ctx;
    Thing out;
    // The log goes to stderr. Capturing it allows checks that each retried refusal leaves a
    // message and that the token is not written there.
    testing::internal::CaptureStderr();
    Error e = cl.doRequest(get(ctx, srv.url() + "/v1/things/t"), &out);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(srv.seen().size(), c.wantAttempts);
    EXPECT_EQ(!e, c.wantOK) << e.text();
    EXPECT_EQ(waited, c.minSeconds);
    // A success after a retry leaves no trace of the earlier 429: the Error is empty and its
    // status 0.
    EXPECT_EQ(e.statusCode(), c.wantOK ? 0 : 429);
    if (c.wantAttempts > 1) {
      EXPECT_NE(log.find("Rate limit was hit"), std::string::npos) << log;
      EXPECT_NE(log.find("rate_limited - slow down"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("Rate limit was hit"), std::string::npos) << log;
    }
    EXPECT_EQ(log.find(kToken), std::string::npos);
  }
}

TEST(ClientPipeline, CancelledDuringRateLimitWaitFailsNextAttempt) {
  FakeServer srv;
  srv.script({{429, R"({"error":{"code":"rate_limited","message":"m"}})", {{"Retry-After", "1"}}}});
  Client cl(kToken, srv.url());
  runtime::Context ctx;
  // No sleeper is set, so the client really waits the second asked for by Retry-After, and the
  // stop at 300 ms lands inside that wait.
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ctx.stopSignal()->fire();
  });
  testing::internal::CaptureStderr();
  Error e = cl.doRequest(get(ctx, srv.url() + "/v1/things/t"));
  // Ends the capture and drops the text, which keeps the rate-limit message out of the test
  // output.
  testing::internal::GetCapturedStderr();
  stopper.join();
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text().rfind("error doing http request: ", 0), 0u) << e.text();
  EXPECT_NE(e.text().find("context canceled"), std::string::npos);
  EXPECT_EQ(srv.seen().size(), 1u);  // the wait ran out, the retry was never sent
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
  // Read before the join, so that only the request is timed.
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
  };
  const std::vector<Case> cases = {
      {closedURL + "/v1/x", "error doing http request: GET \"" + closedURL + "/v1/x\": "},
      {"http://api.korvex.com/v1/x", "refusing plain http to \"api.korvex.com\""},
      {"http://10.0.0.1/v1/x", "refusing plain http"},
      {"ftp://127.0.0.1/x", "unsupported protocol scheme \"ftp\""},
      {"https:///x", "no host in request URL"},
  };
  for (const Case& c : cases) {
    // The base URL can be empty because doRequest takes the full URL from the request.
    Client cl(kToken, "");
    Error e = cl.doRequest(get(ctx, c.url));
    ASSERT_TRUE(e) << c.url;
    EXPECT_NE(e.text().find(c.wantIn), std::string::npos) << e.text();
    EXPECT_EQ(e.text().rfind("error doing http request: ", 0), 0u) << e.text();
    EXPECT_EQ(e.statusCode(), 0);
  }
  // A malformed request is returned as it is, before any sending.
  Client cl(kToken, "");
  clientRequest bad = get(ctx, "http://127.0.0.1:1/a\nb");
  EXPECT_EQ(cl.doRequest(bad).text(), "invalid URL: invalid control character in URL");
  bad = get(ctx, "http://127.0.0.1:1/a");
  // A blank is not allowed in an HTTP method. Like the bad URL, this comes back without the "error
  // doing http request: " prefix.
  bad.method = "GE T";
  EXPECT_EQ(cl.doRequest(bad).text(), "invalid method \"GE T\"");
}

TEST(ClientPipeline, LoopbackNamesAreAccepted) {
  FakeServer srv;
  srv.script({{200, R"({"name":"x"})"}});
  const std::string port = srv.url().substr(srv.url().rfind(':') + 1);
  runtime::Context ctx;
  Client cl(kToken, "");
  // Plain http is accepted for these names, and the upper-case one shows that the case of a host
  // name does not matter.
  for (const std::string host : {"127.0.0.1", "localhost", "LOCALHOST"}) {
    Thing out;
    EXPECT_FALSE(cl.doRequest(get(ctx, "http://" + host + ":" + port + "/x"), &out)) << host;
  }
}

TEST(ClientPipeline, OversizedAnswerIsRefused) {
  FakeServer srv;
  FakeServer::Reply huge;
  // One byte above the limit, the smallest answer that has to be refused.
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
  // 8 << 20 is 8388608 bytes, or 8 MiB. Only the sizes are compared below, so a mismatch prints
  // two numbers and not the whole text.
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
  // Sends the path back as the name, so a thread notices when it gets another thread's answer. The
  // 20 ms delay makes the requests overlap.
  srv.setHandler([](const FakeServer::Seen& s) {
    return FakeServer::Reply{200, R"({"name":")" + s.target + R"("})", {}, 20};
  });
  Client cl(kToken, srv.url());
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop changes it while the thread runs; everything else is
    // captured by reference and lives until the joins.
    threads.emplace_back([&, t] {
      runtime::Context ctx;
      for (int i = 0; i < 10; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        Thing out;
        // Counts a request only if it succeeded and brought back its own path: 6 threads with 10
        // requests each make 60.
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
  // The default offset is the largest size_t, which pos_ does not reach, so such a body never
  // refuses.
  explicit PieceBody(std::string data, size_t failAt = std::string::npos) : data_(std::move(data)), failAt_(failAt) {}
  int64_t size() const override { return static_cast<int64_t>(data_.size()); }
  // Called at the start of every attempt, the first one included; the count lets a test see how
  // many there were.
  bool rewind() override {
    pos_ = 0;
    ++rewinds;
    return true;
  }
  // Returns the number of bytes copied, 0 at the end of the data and -1 for a refusal. The offset
  // is checked before copying, so a piece may run past it: with failAt 50000 and full pieces, 65
  // reads reach 50505 and the next one refuses.
  long long read(char* buf, size_t n) override {
    if (pos_ >= failAt_) return -1;
    // At most 777 bytes however large the buffer is, so the caller has to cope with short reads.
    const size_t k = std::min({n, size_t{777}, data_.size() - pos_});
    data_.copy(buf, k, pos_);
    pos_ += k;
    return static_cast<long long>(k);
  }
  // Derived from the position, so the reason stays available after the refused read until the next
  // rewind.
  std::string failure() const override { return pos_ >= failAt_ ? "the file changed while it was sent" : ""; }
  int rewinds = 0;

 private:
  std::string data_;
  size_t failAt_;
  size_t pos_ = 0;
};

TEST(ClientUpload, StreamedBodyRetriedWholeAfterARateLimit) {
  FakeServer srv;
  // Used up in order by three uploads: a 200 for the small body, a 429 and a 200 for the big one,
  // and a 429 without Retry-After for the last.
  srv.script({{200, ""}, {429, R"({"error":{"code":"rate_limited","message":"m"}})", {{"Retry-After", "1"}}},
              {200, ""}, {429, R"({"error":{"code":"rate_limited","message":"m"}})"}});
  Client cl(kToken, srv.url());
  int waits = 0;
  cl.setSleeper([&](std::chrono::seconds) { ++waits; });
  runtime::Context ctx;
  // The length is given because the data starts with a NUL byte, where a conversion from a C
  // string would stop.
  client::StringBody small(std::string("\x00\x01binary\xff", 9));
  ASSERT_FALSE(cl.doUpload(ctx, srv.url() + "/v2/dakto/files?teamId=t", small, {"x-korvex-digest: abc123"}));

  std::string big(300000, '\0');
  // The pattern repeats every 251 bytes, which shares no factor with the 777-byte pieces, so a
  // dropped, repeated or shifted piece changes the body the server sees.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  PieceBody pieces(big);
  ASSERT_FALSE(cl.doUpload(ctx, srv.url() + "/v2/dakto/files", pieces, {}));
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(pieces.rewinds, 2);  // each attempt starts from the first byte

  // A 429 without a usable Retry-After is returned at once.
  client::StringBody again("again");
  EXPECT_EQ(cl.doUpload(ctx, srv.url() + "/v2/dakto/files", again, {}).statusCode(), 429);
  // Still the one wait of the upload before.
  EXPECT_EQ(waits, 1);

  auto seen = srv.seen();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/v2/dakto/files?teamId=t");
  EXPECT_EQ(seen[0].body, std::string("\x00\x01binary\xff", 9));
  EXPECT_EQ(seen[0].header("content-type"), "application/octet-stream");
  EXPECT_EQ(seen[0].header("x-korvex-digest"), "abc123");
  EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + kToken);
  // Uploads send the token but no User-Agent, unlike the requests made with doRequest.
  EXPECT_FALSE(seen[0].has("user-agent"));
  EXPECT_EQ(seen[1].body, big);
  EXPECT_EQ(seen[2].body, big);
  // The length is announced from size() before the data is read, so a source must know its full
  // size up front.
  EXPECT_EQ(seen[1].header("content-length"), "300000");
}

TEST(ClientUpload, RefusedBodyEndsTheExchangeUnfinished) {
  FakeServer srv;
  srv.script({{200, ""}});
  Client cl(kToken, srv.url());
  runtime::Context ctx;
  // Announces 100000 bytes and refuses about halfway through.
  PieceBody body(std::string(100000, 'x'), 50000);
  Error e = cl.doUpload(ctx, srv.url() + "/v2/dakto/files", body, {});
  // The reason at the end of the text comes from the source's failure(), not from the transport.
  EXPECT_EQ(e.text(), "error doing http request: POST \"" + srv.url() + "/v2/dakto/files\": the file changed while it was sent");
  // The server never got a whole body, so nothing was answered as stored.
  for (const auto& s : srv.seen()) EXPECT_NE(s.body.size(), 100000u);
}

TEST(ClientPlainGet, NoTokenAndStatusKept) {
  FakeServer srv;
  srv.script({{503, "down"}, {200, "[]"}, {200, "0123456789abcdef", {}, 0, true}});
  runtime::Context ctx;
  auto r = client::plainGet(ctx, srv.url() + "/v1/frameworks");
  // A 503 is no failure here: plainGet hands status and body to the caller and sets failure only
  // when the exchange or the reading went wrong.
  ASSERT_TRUE(r.failure.ok());
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "down");
  r = client::plainGet(ctx, srv.url() + "/v1/frameworks");
  EXPECT_EQ(r.body, "[]");
  r = client::plainGet(ctx, srv.url() + "/v1/frameworks");
  EXPECT_FALSE(r.failure.ok());
  EXPECT_EQ(r.status, 200);  // the body failed, not the exchange
  // plainGet takes no Client, so there is no token it could send.
  for (const auto& s : srv.seen()) EXPECT_FALSE(s.has("authorization"));
}

TEST(ClientTeam, GetTeamAndTeamOf) {
  FakeServer srv;
  // Matches the whole target, so a teamId query added to it would get the 404; the success below
  // already shows that there was none.
  srv.setHandler([](const FakeServer::Seen& s) {
    if (s.target == "/v2/teams/my-team")
      return FakeServer::Reply{200, R"({"id":"team_1","name":"My Team","slug":"my-team","description":null})"};
    return FakeServer::Reply{404, R"({"error":{"code":"not_found","message":"Team not found"}})"};
  });
  Client cl(kToken, srv.url());
  client::Team def;
  def.ID = "team_default";
  // Without a default team the check for an absent team query would prove nothing.
  cl.setTeam(def);
  runtime::Context ctx;

  testing::internal::CaptureStderr();
  auto t = client::GetTeam(cl, ctx, "my-team");
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(t.ok()) << t.error().text();
  EXPECT_EQ(t.value().ID, "team_1");
  EXPECT_EQ(t.value().Slug, "my-team");
  // A JSON null reads as an absent value, not as an empty string.
  EXPECT_FALSE(t.value().Description.has_value());
  EXPECT_NE(log.find("getting team"), std::string::npos);
  EXPECT_NE(log.find(srv.url() + "/v2/teams/my-team"), std::string::npos);
  EXPECT_EQ(srv.seen().back().target, "/v2/teams/my-team");  // no team query

  EXPECT_TRUE(client::GetTeam(cl, ctx, "other").error().isNotFound());
  size_t before = srv.seen().size();
  // An empty ID gives the client's own team from memory, without a request, as the unchanged count
  // shows. Any other ID, as in the last check, is fetched.
  auto d = client::TeamOf(cl, ctx, "");
  EXPECT_EQ(d.value().ID, "team_default");
  EXPECT_EQ(srv.seen().size(), before);
  EXPECT_EQ(client::TeamOf(cl, ctx, "my-team").value().ID, "team_1");
}

}  // namespace
