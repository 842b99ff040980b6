// The request pipeline every endpoint method goes through: the HTTP request
// with user agent and token, one attempt with status handling and APIError
// decoding, and the rate-limit retry around it.
#include "client/client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "client/http.h"

namespace client {
namespace {

constexpr long kTimeLimitSeconds = 300;
constexpr int kMaxRateLimitRetries = 3;

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

std::string withoutTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

bool isTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("!#$%&'*+-.^_`|~").find(c) !=
                                                            std::string_view::npos;
}

std::string userAgent() { return std::string("User-Agent: terraform-provider-korvex/") + kProviderVersion; }

// The request as it goes out, without the token (added per attempt).
Result<http::Request> toHTTPRequest(const clientRequest& req) {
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

// "Retry-After" as a number of seconds above 0, else 1000.
int retryAfterSeconds(const std::string& header) {
  std::string_view s = header;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v <= 0) return 1000;
  return v;
}

// Decodes {"error":{"code":..,"message":..}} field by field, keeping what
// decoded and reporting the first failure.
void decodeAPIError(const std::string& body, APIError& out, std::string& err) {
  json j;
  if (!parseJSON(body, j, err)) return;
  if (!j.is_object()) {
    err = "cannot unmarshal " + jsonTypeName(j) + " into an object";
    return;
  }
  const json* e = findKey(j, "error");
  if (!e || e->is_null()) return;
  if (!e->is_object()) {
    err = "field \"error\": cannot unmarshal " + jsonTypeName(*e) + " into an object";
    return;
  }
  std::string inner;
  if (const json* c = findKey(*e, "code"); c && !JsonCodec<std::string>::decode(*c, out.Code, inner, false))
    err = "field \"code\": " + inner;
  if (const json* m = findKey(*e, "message"); m && !JsonCodec<std::string>::decode(*m, out.Message, inner, false))
    if (err.empty()) err = "field \"message\": " + inner;
}

// The error of an answer with status 300 or above.
Error refusal(long status, http::Outcome& got) {
  if (got.body.empty()) {
    // Nothing to quote: the status and its reason phrase say what happened.
    APIError a;
    a.StatusCode = static_cast<int>(status);
    a.Code = std::to_string(status);
    a.Message = http::reasonPhrase(status);
    return Error::api(std::move(a));
  }
  APIError a;
  std::string err;
  decodeAPIError(got.body, a, err);
  if (a.Code.empty() && a.Message.empty())
    return Error::make("error performing API request: " + std::to_string(status) + " " + quoteBody(got.body));
  if (!err.empty())
    return Error::make("error unmarshaling response for status code " + std::to_string(status) + ": " + err +
                       ": " + quoteBody(got.body));
  a.StatusCode = static_cast<int>(status);
  a.RawMessage = std::move(got.body);
  a.retryAfter = 1000;
  if (status == 429) a.retryAfter = retryAfterSeconds(got.retryAfter);
  return Error::api(std::move(a));
}

// One attempt: token, send, read, status handling.
Error attempt(const std::string& token, const runtime::Context& ctx, http::Request req, bool wantResult,
              bool errorOnNoContent, std::string& body) {
  req.headers.push_back("Authorization: Bearer " + token);
  http::Outcome got = http::perform(ctx, req);
  if (got.failure == http::Failure::Transport) {
    Error e = Error::make("error doing http request: " + got.error);
    return got.sent ? Error::unknownOutcome(e) : e;
  }
  if (got.failure == http::Failure::Read)
    return Error::unknownOutcome(Error::make("error reading response body: " + got.error));

  const long status = got.status;
  if (status < 300) {
    if (!wantResult) return Error();
    if (errorOnNoContent && status == 204) {
      APIError a;
      a.StatusCode = 204;
      a.Code = "no_content";
      a.Message = "No content";
      return Error::api(std::move(a));
    }
    body = std::move(got.body);
    return Error();
  }

  Error e = refusal(status, got);
  // A gateway that gave up waiting says nothing of what the write did.
  if (status == 504 && req.method != "GET") return Error::unknownOutcome(e);
  return e;
}

const runtime::Context& contextOf(const clientRequest& req) {
  static const runtime::Context background;
  return req.ctx ? *req.ctx : background;
}

// Runs `once` and, while the platform answers 429 with a usable Retry-After
// (1 to 299 seconds), waits that long and runs it again, a bounded number of
// times. The wait runs to its end; a cancelled context then fails the next
// attempt before anything is sent.
template <class Once>
Error retryRateLimited(const runtime::Context& ctx, const Client::Sleeper& sleep, Once&& once) {
  Error e = once();
  for (int i = 0; i < kMaxRateLimitRetries; ++i) {
    const APIError* a = e.apiError();
    if (!a || a->StatusCode != 429 || a->retryAfter < 1 || a->retryAfter > 299) break;
    const int wait = a->retryAfter;
    ctx.log().error("Rate limit was hit", {{"error", e.text()}, {"retryAfter", wait}});
    sleep(std::chrono::seconds(wait));
    e = once();
    if (!e) break;
  }
  return e;
}

}  // namespace

std::string apiBaseURL() { return withoutTrailingSlash(envOr("KORVEX_API_URL", kDefaultBaseURL)); }
std::string frameworksURL() { return envOr("KORVEX_FRAMEWORKS_URL", kDefaultFrameworksURL); }
std::string regionsURL() { return envOr("KORVEX_REGIONS_URL", kDefaultRegionsURL); }

Client::Client(std::string token, std::string baseURL)
    : token_(std::move(token)),
      baseURL_(std::move(baseURL)),
      sleep_([](std::chrono::seconds d) { std::this_thread::sleep_for(d); }) {}

std::string Client::teamID(const std::string& teamArg) const { return teamArg.empty() ? team_.ID : teamArg; }

std::string percentEncode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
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
      if (seg != segments.end()) out += percentEncode(*seg++);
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
  Query q = query;
  q.emplace_back("teamId", team);
  return buildURL(baseURL_, path, segments, q);
}

std::string Client::urlWithoutTeam(std::string_view path, std::initializer_list<std::string_view> segments,
                                   const Query& query) const {
  return buildURL(baseURL_, path, segments, query);
}

Error Client::doRaw(const clientRequest& req, bool wantResult, std::string& body) {
  const runtime::Context& ctx = contextOf(req);
  return retryRateLimited(ctx, sleep_, [&]() -> Error {
    Result<http::Request> built = toHTTPRequest(req);
    if (!built.ok()) return built.error();
    return attempt(token_, ctx, std::move(built.value()), wantResult, req.errorOnNoContent, body);
  });
}

Error Client::doUpload(runtime::Context& ctx, const std::string& url, BodySource& body,
                       const std::vector<std::string>& headers) {
  auto build = [&] {
    http::Request req;
    req.method = "POST";
    req.url = url;
    req.source = &body;
    req.idempotent = true;
    req.timeoutSeconds = kTimeLimitSeconds;
    req.headers = headers;
    req.headers.push_back("Content-Type: application/octet-stream");
    return req;
  };
  std::string ignored;
  // Each attempt reads the body from its start.
  return retryRateLimited(ctx, sleep_, [&] { return attempt(token_, ctx, build(), false, false, ignored); });
}

HTTPResponse plainGet(runtime::Context& ctx, const std::string& url) {
  http::Request req;
  req.method = "GET";
  req.url = url;
  http::Outcome got = http::perform(ctx, req);
  HTTPResponse out;
  out.status = got.status;
  out.retryAfter = std::move(got.retryAfter);
  if (got.failure != http::Failure::None) {
    out.failure = Error::make(got.error);
    return out;
  }
  out.body = std::move(got.body);
  return out;
}

}  // namespace client
