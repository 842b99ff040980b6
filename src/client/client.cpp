// The request pipeline every endpoint method goes through: the HTTP request
// with user agent and token, one attempt with status handling and APIError
// decoding, and the rate-limit retry around it.
#include "client/client.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>

#include "client/http.h"

namespace client {
namespace {

// Turns a prepared request into one or more HTTP attempts and settles on an answer or an error.
// doRaw and doUpload hand send a callback that builds the request; send passes the shared rate
// gate, runs attempt, and decides from the outcome whether to close the gate, try again or return.
// attempt adds the token and sorts the outcome, leaving statuses from 300 up to refusal. Failures
// after which a request may still have taken effect are marked as unknown outcomes. plainGet stays
// outside all of this and makes a single bare request.
constexpr long kTimeLimitSeconds = 300;

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // A variable set to the empty string counts as unset. apiURLSource makes the same test, so that
  // its text names the URL really in use.
  return v && *v ? std::string(v) : std::string(fallback);
}

// Strips every slash at the end, so that joining the base with a path that starts with "/" gives
// no double slash.
std::string withoutTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool isTokenChar(char c) {
  // The cast matters: isalnum is undefined for a negative char, which a byte above 0x7F can be.
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) !=
                                                            std::string_view::npos;
}

std::string userAgent() { return std::string("User-Agent: terraform-provider-korvex/") + kProviderVersion; }

// The request as it goes out, without the token (added per attempt).
Result<http::Request> toHTTPRequest(const clientRequest& req) {
  // The method is written into the request line as it stands, so an empty one, or one with a space
  // or line break, is refused before anything is sent.
  if (req.method.empty() || !std::all_of(req.method.begin(), req.method.end(), isTokenChar))
    return Error::make("invalid method \"" + req.method + "\"");
  for (char c : req.url) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return Error::make("invalid URL: invalid control character in URL");
  }
  http::Request out;
  out.method = req.method;
  out.url = req.url;
  out.body = req.body;
  out.timeoutSeconds = kTimeLimitSeconds;
  out.headers.push_back(userAgent());
  if (!req.body.empty()) out.headers.push_back("Content-Type: application/json");
  return out;
}

// "Retry-After" as the platform sends it: a whole number of seconds above 0,
// a leading "+" allowed; nothing otherwise.
std::optional<long long> retryAfterValue(std::string_view s) {
  // from_chars takes no leading "+", so it is dropped first: "+30" gives 30. The test against the
  // end of the text then rejects "30s" and the date form of the header.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  long long v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v <= 0) return std::nullopt;
  return v;
}

// "Retry-After" as a number of seconds above 0, else 1000.
int retryAfterSeconds(const std::string& header) {
  const std::optional<long long> v = retryAfterValue(header);
  // A number that parses but does not fit an int, such as 3000000000, also becomes 1000.
  return v && *v <= std::numeric_limits<int>::max() ? static_cast<int>(*v) : 1000;
}

// Decodes {"error":{"code":..,"message":..}} field by field, keeping what
// decoded and reporting the first failure.
void decodeAPIError(const std::string& body, APIError& out, std::string& err) {
  auto parsed = parseJSON(body);
  if (!parsed.ok()) {
    err = parsed.error().text();
    return;
  }
  const json& j = parsed.value();
  if (!j.is_object()) {
    err = "cannot unmarshal " + jsonTypeName(j) + " into an object";
    return;
  }
  const json* e = findKey(j, "error");
  // No error is reported here: code and message stay empty, and refusal then falls back to the
  // status and the quoted body.
  if (!e || e->is_null()) return;
  if (!e->is_object()) {
    err = "field \"error\": cannot unmarshal " + jsonTypeName(*e) + " into an object";
    return;
  }
  std::string inner;
  // A code that fails to decode does not stop the message from being read, so out may be partly
  // filled while err is set.
  if (const json* c = findKey(*e, "code"); c && !JsonCodec<std::string>::decode(*c, out.Code, inner, false))
    err = "field \"code\": " + inner;
  if (const json* m = findKey(*e, "message"); m && !JsonCodec<std::string>::decode(*m, out.Message, inner, false))
    if (err.empty()) err = "field \"message\": " + inner;
}

// The error of an answer with status 300 or above.
Error refusal(long status, http::Outcome& got) {
  // The order of the checks matters: an empty body is not JSON either, and would otherwise be
  // described as an unreadable page instead of becoming an APIError with the status as its code.
  if (got.body.empty()) {
    // Nothing to quote: the status and its reason phrase say what happened.
    APIError a;
    a.StatusCode = static_cast<int>(status);
    a.Code = std::to_string(status);
    a.Message = http::reasonPhrase(status);
    return Error::api(std::move(a));
  }
  if (!parseJSON(got.body).ok())
    // Not JSON: an error page, or cut short; it is described, never quoted.
    return Error::make("error performing API request: " + std::to_string(status) + " " +
                       http::reasonPhrase(status) + ": " + describeUnparsed(status, got.contentType, got.body));
  APIError a;
  std::string err;
  decodeAPIError(got.body, a, err);
  // Tested before err, so an answer that yielded neither text is reported with its status and
  // body, even when decoding failed. err only decides when one of the two was read.
  if (a.Code.empty() && a.Message.empty())
    return Error::make("error performing API request: " + std::to_string(status) + " " + quoteBody(got.body));
  if (!err.empty())
    return Error::make("error unmarshaling response for status code " + std::to_string(status) + ": " + err +
                       ": " + quoteBody(got.body));
  a.StatusCode = static_cast<int>(status);
  // Moves the body out, so this has to come after the last quoteBody above.
  a.RawMessage = std::move(got.body);
  a.retryAfter = 1000;
  if (status == 429) a.retryAfter = retryAfterSeconds(got.retryAfter);
  return Error::api(std::move(a));
}

// One attempt: token, send, read, status handling. `got` keeps what came
// (status, headers); on success `answer` holds the answer.
Error attempt(const std::string& token, const runtime::Context& ctx, http::Request req, bool wantResult,
              bool errorOnNoContent, Answer& answer, http::Outcome& got) {
  // req is this function's own copy, so the token never gets into the request that send keeps for
  // its log fields and error texts.
  req.headers.push_back("Authorization: Bearer " + token);
  got = http::perform(ctx, req);
  if (got.failure == http::Failure::Transport) {
    std::string hint;
    if (got.unreachable) hint = ". The Korvex API could not be reached; its URL comes from " + apiURLSource() + ".";
    Error e = Error::make("error doing http request: " + got.error + hint);
    // Once the request has gone out, a lost connection does not tell whether the platform acted on
    // it. Before that, the plain error is certain.
    return got.sent ? Error::unknownOutcome(e) : e;
  }
  if (got.failure == http::Failure::Read)
    return Error::unknownOutcome(Error::make("error reading response body: " + got.error));

  const long status = got.status;
  if (status < 300) {
    // Comes before the 204 check, so errorOnNoContent has an effect only for callers that want a
    // result.
    if (!wantResult) return Error();
    if (errorOnNoContent && status == 204) {
      APIError a;
      a.StatusCode = 204;
      a.Code = "no_content";
      a.Message = "No content";
      return Error::api(std::move(a));
    }
    answer.status = status;
    answer.contentType = got.contentType;
    // Filled only on success, so attempts that failed earlier leave nothing in answer. The body is
    // moved, which is why the log in send takes its size from bodyBytes.
    answer.body = std::move(got.body);
    return Error();
  }

  // Redirects end up here too, as every status from 300 up counts as a refusal.
  Error e = refusal(status, got);
  // A gateway that gave up waiting says nothing of what the write did.
  if (status == 504 && req.method != "GET") return Error::unknownOutcome(e);
  return e;
}

const runtime::Context& contextOf(const clientRequest& req) {
  // Static, so that the returned reference stays valid after the call.
  static const runtime::Context background;
  return req.ctx ? *req.ctx : background;
}

using std::chrono::milliseconds;

// How many times a read is sent again after a failure that may pass, and
// the first wait (doubled each time).
constexpr int kReadRetries = 3;
// Waits of 500 ms, 1 s and 2 s before jitter, so a read is sent at most four times on account of
// failures.
constexpr milliseconds kReadRetryBase{500};
// The waits after 429s that name no time: 1 s, doubled each time, at most 60 s.
constexpr milliseconds kRateLimitBackoffBase{1000};
constexpr milliseconds kRateLimitBackoffMax{60000};

// A read may be sent again after a lost connection, an answer cut short or
// a gateway error: the next one may well pass.
bool readRetryable(const http::Outcome& got, const runtime::Context& ctx) {
  if (ctx.cancelled() || got.local) return false;
  // Checked before the status, because an answer cut short can carry a 200. That the request is a
  // GET is checked by send.
  if (got.failure != http::Failure::None) return true;
  return got.status == 502 || got.status == 503 || got.status == 504;
}

// The time a 429 or an exhausted answer names: "Retry-After" seconds, else
// "X-RateLimit-Reset" (epoch seconds, or seconds from now when small); 0
// when neither is usable.
milliseconds namedWait(const http::Outcome& got, bool useRetryAfter) {
  if (useRetryAfter) {
    // Capped at seven days, 604800 s, which keeps a huge header value from overflowing when it is
    // converted to milliseconds.
    if (const std::optional<long long> v = retryAfterValue(got.retryAfter))
      return std::chrono::seconds(std::min<long long>(*v, 7LL * 24 * 3600));
  }
  std::string_view s = got.rateLimitReset;
  long long reset = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), reset);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || reset <= 0) return milliseconds(0);
  // The two forms are told apart by size: 30 means 30 seconds from now, while 1700000000 is a
  // point in time.
  if (reset < 1000000000LL) return std::chrono::seconds(reset);
  const auto now = std::chrono::system_clock::now();
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(reset));
  // Rounded up, so that the wait does not end a fraction of a millisecond before the reset. A
  // reset already past gives 0.
  return at > now ? std::chrono::ceil<milliseconds>(at - now) : milliseconds(0);
}

// "GET https://host/v9/projects/p?teamId=&decrypt=": the URL with its query
// names, without their values.
std::string logURL(const std::string& url) {
  const size_t q = url.find('?');
  if (q == std::string::npos) return url;
  std::string out = url.substr(0, q + 1);
  size_t i = q + 1;
  // The last part has no "&" after it, so amp becomes the end of the URL and i then steps past it,
  // which ends the loop. "?a=1&b=2" comes out as "?a=&b=".
  while (i <= url.size()) {
    size_t amp = url.find('&', i);
    if (amp == std::string::npos) amp = url.size();
    std::string_view part(url.data() + i, amp - i);
    out += std::string(part.substr(0, part.find('='))) + "=";
    if (amp < url.size()) out += '&';
    i = amp + 1;
  }
  return out;
}

}  // namespace

std::optional<long> wholeNumberFromEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would
  // otherwise spoil a good number.
  errno = 0;
  const long n = std::strtol(v, &end, 10);
  // Text left after the digits rejects the whole value: "12s" gives none, not 12.
  if (errno != 0 || *end != '\0') return std::nullopt;
  return n;
}

std::string apiBaseURL() { return withoutTrailingSlash(envOr("KORVEX_API_URL", kDefaultBaseURL)); }
std::string apiURLSource() {
  const char* env = std::getenv("KORVEX_API_URL");
  if (env && *env) return "the KORVEX_API_URL environment variable (" + withoutTrailingSlash(env) + ")";
  return std::string("the provider's default (") + kDefaultBaseURL + ")";
}
std::string frameworksURL() { return envOr("KORVEX_FRAMEWORKS_URL", kDefaultFrameworksURL); }
std::string regionsURL() { return envOr("KORVEX_REGIONS_URL", kDefaultRegionsURL); }

// The wait limit is read from the environment once, here; later changes of the variable do not
// reach an existing client, but setRateLimitWait does.
Client::Client(std::string token, std::string baseURL)
    : token_(std::move(token)),
      baseURL_(std::move(baseURL)),
      sleep_([](const runtime::Context& ctx, milliseconds d) { return ctx.sleepFor(d); }),
      rateLimitWait_(rateLimitWaitFromEnv()) {}

std::string Client::teamID(const std::string& teamArg) const { return teamArg.empty() ? team_.ID : teamArg; }

std::string percentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // isalnum depends on the locale and may accept bytes above 0x7F. The second test keeps those
    // encoded, so a two-byte UTF-8 letter becomes two "%XX" groups.
    if (std::isalnum(c) != 0 && c < 0x80) {
      out.push_back(ch);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string buildURL(std::string_view base, std::string_view path, std::initializer_list<std::string_view> segments,
                     const Query& query) {
  std::string out(base);
  auto seg = segments.begin();
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '{' && i + 1 < path.size() && path[i + 1] == '}') {
      if (seg != segments.end()) {
        // A whole "." or ".." would be read as a dot segment and move the
        // request to another route; its encoded form is one plain segment.
        if (*seg == ".") {
          out += "%2E";
        } else if (*seg == "..") {
          out += "%2E%2E";
        } else {
          // A "/" inside a segment becomes "%2F", so a value cannot add path levels: "/a/{}/b"
          // with "x/y" gives "/a/x%2Fy/b".
          out += percentEncode(*seg);
        }
        ++seg;
      }
      // Steps over the "}"; the loop itself steps over the "{".
      ++i;
      continue;
    }
    out.push_back(path[i]);
  }
  char sep = '?';
  for (const auto& [name, value] : query) {
    out.push_back(sep);
    out += percentEncode(name);
    out.push_back('=');
    out += percentEncode(value);
    sep = '&';
  }
  return out;
}

std::string Client::url(std::string_view path, std::initializer_list<std::string_view> segments,
                        const std::string& teamArg, const Query& query) const {
  const std::string team = teamID(teamArg);
  if (team.empty()) return buildURL(baseURL_, path, segments, query);
  // Copied because the caller's query is const and teamId has to be appended last.
  Query q = query;
  q.emplace_back("teamId", team);
  return buildURL(baseURL_, path, segments, q);
}

std::string Client::urlWithoutTeam(std::string_view path, std::initializer_list<std::string_view> segments,
                                   const Query& query) const {
  return buildURL(baseURL_, path, segments, query);
}

Error Client::undecodable(const Answer& answer, const std::string& err) {
  if (parseJSON(answer.body).ok())
    return Error::make("error unmarshaling response " + quoteBody(answer.body) + ": " + err);
  return Error::make("error unmarshaling response: " +
                     describeUnparsed(answer.status, answer.contentType, answer.body));
}

Error Client::send(const runtime::Context& ctx, const std::function<Error(http::Request&)>& build,
                   bool wantResult, bool errorOnNoContent, Answer& answer, const std::string& logAs) {
  // One budget for the whole call, not for each attempt, so repeated 429s draw on the same
  // allowance.
  WaitBudget budget{rateLimitWait_};
  int limited = 0;  // 429s that named no time
  int readRetries = 0;
  for (int n = 1;; ++n) {
    http::Request req;
    if (Error e = build(req)) return e;
    // Passed before every attempt, retries included. As the gate is shared between copies of the
    // client, a limit met by one call also holds back the others.
    if (Error e = gate_->pass(ctx, sleep_, budget)) {
      const std::string where = req.method + " \"" + req.url.substr(0, req.url.find('?')) + "\": ";
      if (ctx.cancelled()) return Error::make("error doing http request: " + where + e.text());
      return Error::wrap("rate limited: " + where, e);
    }
    const auto start = std::chrono::steady_clock::now();
    http::Outcome got;
    Error e = attempt(token_, ctx, req, wantResult, errorOnNoContent, answer, got);
    const auto took = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    runtime::LogFields fields = {{"method", req.method},       {"url", logURL(logAs.empty() ? req.url : logAs)},
                                 {"status", got.status},       {"duration_ms", took.count()},
                                 {"attempt", n},               {"response_bytes", got.bodyBytes}};
    if (got.failure != http::Failure::None)
      fields.emplace_back("failure", got.failure == http::Failure::Read ? "read" : "transport");
    ctx.log().debug("API exchange", fields);

    // Applies to every method, POST included, unlike the read retry below, and does not use up
    // readRetries.
    if (got.failure == http::Failure::None && got.status == 429) {
      milliseconds wait = namedWait(got, true);
      if (wait <= milliseconds(0)) {
        // The wait doubles from 1 s to 32 s, and the seventh step, 64 s, is cut to 60 s. Limiting
        // the exponent to 6 keeps the shift in range however many 429s follow.
        wait = jittered(std::min<milliseconds>(kRateLimitBackoffMax, kRateLimitBackoffBase * (1 << std::min(limited, 6))));
        ++limited;
      }
      // Fails at once instead of waiting in vain: with 60 s left, a wait of 120 s returns the
      // 429's own error with this explanation added.
      if (wait > budget.left())
        return Error::wrap("", e, " (the platform asks to wait " + secondsText(wait) + ", more than the " +
                                      secondsText(budget.left()) + " left of the rate-limit wait; " +
                                      "KORVEX_RATE_LIMIT_WAIT sets it, " + secondsText(budget.limit) + " now)");
      // There is no sleep here; the next round meets the closed gate in pass.
      gate_->close(ctx, wait);
      continue;
    }
    // The last request allowed until the reset: hold the others back.
    if (got.failure == http::Failure::None && got.rateLimitRemaining == "0")
      gate_->close(ctx, namedWait(got, false));
    // Only reads are repeated, since a second write could act twice. After the third retry, the
    // last error is returned as it is.
    if (e && req.method == "GET" && readRetries < kReadRetries && readRetryable(got, ctx)) {
      const milliseconds wait = jittered(kReadRetryBase * (1 << readRetries));
      ++readRetries;
      ctx.log().debug("retrying a failed read", {{"attempt", n}, {"wait_ms", wait.count()}});
      // True means the call was cancelled during the wait; the caller then gets the failure of the
      // read itself.
      if (sleep_(ctx, wait)) return e;
      continue;
    }
    return e;
  }
}

Error Client::doRaw(const clientRequest& req, bool wantResult, Answer& answer) {
  const runtime::Context& ctx = contextOf(req);
  return send(
      ctx,
      [&](http::Request& out) -> Error {
        // Built anew for each attempt from req, which is left unchanged. An invalid method or URL
        // ends the call here, before the gate is asked.
        Result<http::Request> built = toHTTPRequest(req);
        if (!built.ok()) return built.error();
        out = std::move(built.value());
        return Error();
      },
      wantResult, req.errorOnNoContent, answer, req.logURL);
}

Error Client::doUpload(runtime::Context& ctx, const std::string& url, BodySource& body,
                       const std::vector<std::string>& headers) {
  Answer ignored;
  // Each attempt reads the body from its start.
  return send(
      ctx,
      [&](http::Request& req) -> Error {
        req.method = "POST";
        req.url = url;
        // Only a pointer is kept, so body must outlive the call; it is read while the request is
        // being sent.
        req.source = &body;
        req.idempotent = true;
        req.timeoutSeconds = kTimeLimitSeconds;
        // Assigned from the caller's list on each attempt, so Content-Type is added once and not
        // piled up by retries.
        req.headers = headers;
        req.headers.push_back("Content-Type: application/octet-stream");
        return Error();
      },
      false, false, ignored);
}

HTTPResponse plainGet(runtime::Context& ctx, const std::string& url) {
  http::Request req;
  req.method = "GET";
  req.url = url;
  http::Outcome got = http::perform(ctx, req);
  HTTPResponse out;
  // Statuses are not judged here: a 404 comes back with its body and an empty failure, so the
  // caller has to check status as well.
  out.status = got.status;
  out.retryAfter = std::move(got.retryAfter);
  if (got.failure != http::Failure::None) {
    out.failure = Error::make(got.error);
    // Returns without the body, so a list cut short is not mistaken for a whole one. The status
    // and retryAfter copied above are kept.
    return out;
  }
  out.body = std::move(got.body);
  return out;
}

}  // namespace client
