// The API client: the one object through which the provider talks to the
// platform's REST API, and the request pipeline every endpoint goes through
// (team scoping, bearer token, user agent, time limit, rate-limit retry,
// decoding, APIError).
//
// Endpoint methods live in one source file per platform object
// (client/projects/project.h, client/deployments/deployment.h, ...) as free functions taking the
// Client: `Result<ProjectResponse> GetProject(Client&, runtime::Context&, ...)`.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client/body.h"
#include "client/error.h"
#include "client/rate_gate.h"
#include "client/record.h"
#include "runtime/context.h"

namespace client {

namespace http {
struct Request;
}

inline constexpr const char* kProviderVersion = "2.15.1";
inline constexpr const char* kDefaultBaseURL = "https://api.korvex.com";
inline constexpr const char* kDefaultFrameworksURL = "https://api.korvex.com/v1/frameworks";
inline constexpr const char* kDefaultRegionsURL = "https://api.korvex.com/v1/regions";

// The base URL of the REST API: KORVEX_API_URL, else the platform's.
std::string apiBaseURL();
// Where apiBaseURL comes from, for errors: the variable or the default, with the URL.
std::string apiURLSource();
// The public lists of frameworks and function regions: KORVEX_FRAMEWORKS_URL /
// KORVEX_REGIONS_URL, else the platform's.
std::string frameworksURL();
std::string regionsURL();

// The whole number an environment variable holds (decimal, as strtol reads
// it), for the settings that tests and tuning give through the environment;
// none when the variable is unset or empty, holds anything more, or is out
// of range.
std::optional<long> wholeNumberFromEnv(const char* name);

struct SamlConnection {
  std::string Status;  // "status"
};
struct SamlDirectory {
  std::string Type;   // "type"
  std::string State;  // "state"
};
// The "roles" of a team's SAML settings: directory group -> role. Each value
// of the answer is a role text or an object {"accessGroupId": ...}; only the
// role texts are kept, and any other value fails the decoding with
// "received json is neither Role string nor AccessGroupID map".
struct SamlRoles : std::map<std::string, std::string> {
  using std::map<std::string, std::string>::map;
  SamlRoles() = default;
  SamlRoles(std::map<std::string, std::string> m)  // NOLINT(google-explicit-constructor)
      : std::map<std::string, std::string>(std::move(m)) {}
};
struct SamlConfig {
  std::optional<SamlConnection> Connection;  // "connection"
  std::optional<SamlDirectory> Directory;    // "directory"
  bool Enforced = false;                      // "enforced"
  std::optional<SamlRoles> Roles;             // "roles"
};
struct RemoteCaching {
  std::optional<bool> Enabled;  // "enabled"
};
struct SpacesConfig {
  std::optional<bool> Enabled;  // "enabled"
};

struct Team {
  std::string ID;
  std::string Name;
  std::optional<std::string> Avatar;
  std::optional<std::string> Description;
  std::string Slug;
  std::optional<std::string> SensitiveEnvironmentVariablePolicy;
  std::optional<std::string> EmailDomain;
  std::optional<SamlConfig> Saml;
  std::optional<std::string> InviteCode;
  std::optional<std::string> PreviewDeploymentSuffix;
  std::optional<client::RemoteCaching> RemoteCaching;
  std::optional<std::string> EnablePreviewFeedback;
  std::optional<std::string> EnableProductionFeedback;
  std::optional<SpacesConfig> Spaces;
  std::optional<bool> HideIPAddresses;
  std::optional<bool> HideIPAddressesInLogDrains;
};

template <>
struct JsonCodec<SamlRoles> {
  static ojson encode(const SamlRoles& v, const EncodeOptions&);
  static bool decode(const json& j, SamlRoles& out, std::string& err, bool);
  static bool empty(const SamlRoles& v) { return v.empty(); }
};
template <> struct RecordOf<SamlConnection> { static const Record<SamlConnection>& get(); };
template <> struct RecordOf<SamlDirectory> { static const Record<SamlDirectory>& get(); };
template <> struct RecordOf<SamlConfig> { static const Record<SamlConfig>& get(); };
template <> struct RecordOf<RemoteCaching> { static const Record<RemoteCaching>& get(); };
template <> struct RecordOf<SpacesConfig> { static const Record<SpacesConfig>& get(); };
template <> struct RecordOf<Team> { static const Record<Team>& get(); };

// Query values of a URL, in order: name and value, both encoded when built.
using Query = std::vector<std::pair<std::string, std::string>>;

// RFC 3986 percent-encoding: every byte but the unreserved characters
// (letters, digits, "-", ".", "_", "~") becomes "%XX".
std::string percentEncode(std::string_view s);
// `base` + `path` with each "{}" replaced by the next segment, encoded, and
// the query appended ("?a=1&b=2"). Extra segments are ignored; a "{}" without
// a segment stays empty.
std::string buildURL(std::string_view base, std::string_view path, std::initializer_list<std::string_view> segments,
                     const Query& query);

// One prepared request.
struct clientRequest {
  runtime::Context* ctx = nullptr;
  std::string method;
  std::string url;
  std::string body;
  bool errorOnNoContent = false;
  // The URL as logs may show it, when the URL itself carries a secret.
  std::string logURL = {};
};

// A usable answer as the pipeline hands it on.
struct Answer {
  long status = 0;
  std::string contentType;
  std::string body;
};

// A raw HTTP answer.
struct HTTPResponse {
  long status = 0;
  std::string body;
  std::string retryAfter;  // the "Retry-After" header, as sent
  // Set when no whole answer came: `status` is non-zero when the status and
  // headers arrived before the body failed to read, 0 when nothing came.
  Error failure;
};

class Client {
 public:
  Client(std::string token, std::string baseURL);

  const std::string& baseURL() const { return baseURL_; }
  const Team& team() const { return team_; }
  void setTeam(Team t) { team_ = std::move(t); }

  // The effective team: the argument when non-empty, else the default team's ID.
  std::string teamID(const std::string& teamArg) const;

  // The URL of an endpoint: the base URL, then `path` with each "{}" replaced
  // by the next segment percent-encoded, then the query values (encoded) and
  // last "teamId" with the effective team when it is non-empty.
  std::string url(std::string_view path, std::initializer_list<std::string_view> segments,
                  const std::string& teamArg, const Query& query = {}) const;
  // The same for calls that carry no team.
  std::string urlWithoutTeam(std::string_view path, std::initializer_list<std::string_view> segments,
                             const Query& query = {}) const;

  // How the pipeline waits (rate limit, read retries); tests replace it to
  // run without waiting. It returns true when the call was cancelled.
  using Sleeper = client::Sleeper;
  void setSleeper(Sleeper s) { sleep_ = std::move(s); }
  // The rate-limit waiting one call may do in all (KORVEX_RATE_LIMIT_WAIT).
  void setRateLimitWait(std::chrono::milliseconds d) { rateLimitWait_ = d; }

  // Sends a request and decodes the answer.
  template <class R>
  Result<R> request(const clientRequest& req) {
    R out{};
    if (Error e = doRequest(req, &out)) return e;
    return out;
  }

  // Sends a request; on success decodes the body into `out` when given.
  template <class R>
  Error doRequest(const clientRequest& req, R* out) {
    Answer answer;
    Error e = doRaw(req, out != nullptr, answer);
    if (e || !out) return e;
    // A 2xx whose body is not the record asked for: the call went through,
    // but what it did is not known.
    auto decoded = fromJSON(answer.body, *out);
    if (!decoded.ok()) return Error::unknownOutcome(undecodable(answer, decoded.error().text()));
    *out = std::move(decoded).value();
    return Error();
  }
  Error doRequest(const clientRequest& req) {
    Answer answer;
    return doRaw(req, false, answer);
  }
  // As doRequest with a result, but hands back the answer's text undecoded
  // (possibly empty) for callers that decode it themselves.
  Error doRequestBody(const clientRequest& req, std::string& body) {
    Answer answer;
    Error e = doRaw(req, true, answer);
    body = std::move(answer.body);
    return e;
  }

  // Sends raw bytes (file uploads) as a POST read from `body` while it is
  // sent: the token, the time limit, "Content-Type: application/octet-stream"
  // and the extra headers ("Name: value" lines); status handling as for
  // doRequest, no user agent, the answer body ignored. A rate-limit answer is
  // retried as doRequest does, the body read again from its start; uploads
  // are keyed by digest, so sending one twice is harmless.
  Error doUpload(runtime::Context& ctx, const std::string& url, BodySource& body,
                 const std::vector<std::string>& headers);

 private:
  // The pipeline up to decoding: rate-limit gate, retries, status handling,
  // APIError. On success `answer` holds the answer (a 204 with
  // errorOnNoContent is an APIError).
  Error doRaw(const clientRequest& req, bool wantResult, Answer& answer);
  // The error of a 2xx whose body does not decode: a JSON body is quoted
  // with its secrets replaced, any other one only described.
  static Error undecodable(const Answer& answer, const std::string& err);
  // Sends what `build` makes through the gate until it is answered for good.
  // `build` fills the request afresh for each attempt (an error ends the call).
  Error send(const runtime::Context& ctx, const std::function<Error(http::Request&)>& build, bool wantResult,
             bool errorOnNoContent, Answer& answer, const std::string& logAs = "");
  std::string token_;
  std::string baseURL_;
  Team team_;
  Sleeper sleep_;
  std::chrono::milliseconds rateLimitWait_;
  std::shared_ptr<RateGate> gate_ = std::make_shared<RateGate>();  // shared by moved and copied clients
};

// GET "%s/v2/teams/%s" with a slug or ID; no team query.
Result<Team> GetTeam(Client& c, runtime::Context& ctx, const std::string& slugOrID);
// The team with this ID, or the client's default team (no request) when empty.
Result<Team> TeamOf(Client& c, runtime::Context& ctx, const std::string& teamID);

// Plain GET without the token, the time limit or the pipeline (the public
// lists).
HTTPResponse plainGet(runtime::Context& ctx, const std::string& url);

}  // namespace client
