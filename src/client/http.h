// HTTP exchanges over libcurl, which is loaded on the first request only
// (most runs of the provider never make one). One pool of connections is
// shared by all requests; TLS is always verified; plain http:// is accepted
// only for loopback hosts.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "client/body.h"
#include "runtime/context.h"

namespace client::http {

// Answers larger than this are refused rather than held in memory.
inline constexpr size_t kMaxBodyBytes = size_t{256} << 20;

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string url;
  std::string body;    // sent when non-empty
  // When set, the body is read from it while it is sent (a POST of exactly
  // source->size() bytes) and `body` is ignored; it is rewound first.
  BodySource* source = nullptr;
  std::vector<std::string> headers;  // "Name: value"
  long timeoutSeconds = 0;           // whole exchange; 0 = no limit
  // A POST or PATCH goes over a fresh connection unless it is safe to send
  // twice (libcurl may resend over a reused connection found dead).
  bool idempotent = false;
};

enum class Failure {
  None,
  Transport,  // no answer: connecting, sending, the time limit, cancellation
  Read,       // the status and headers came, the body could not be read whole
};

struct Outcome {
  Failure failure = Failure::None;
  std::string error;        // set with a failure
  long status = 0;          // set once the answer's headers arrived
  std::string body;         // the whole body on success
  std::string retryAfter;   // "Retry-After", trimmed, as sent
  // With a failure: the request (its whole body included) may have reached
  // the platform, so it may have taken effect. False when it cannot have:
  // no connection was made, or the body was cut off before its end.
  bool sent = false;
};

// Sends one request and reads the whole answer. Safe to call from many
// threads at once: connections, TLS sessions and name look-ups are shared. Cancellation of the context
// ends it (a cancelled context fails at once without sending).
Outcome perform(const runtime::Context& ctx, const Request& req);

// Checks a URL before sending: only https, or http for a loopback host
// (127.0.0.1, localhost, [::1]); no control characters. Empty when fine.
std::string checkURL(const std::string& url);

// The reason phrase of an HTTP status ("Service Unavailable").
std::string reasonPhrase(long status);

// Percent-encodes the bytes a URL cannot carry as they are (blanks, bytes
// above 0x7f, and "<>\"\\^`{|}") after the host; everything else is kept.
std::string escapeURL(const std::string& url);

}  // namespace client::http
