// The rate-limit gate of a Client: every request of the client passes it
// before it is sent. A 429 answer, or an answer saying no request is left
// ("X-RateLimit-Remaining: 0"), closes it until the time the platform names;
// while it is closed, requests wait, then go out spread over a short random
// window rather than all at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "client/error.h"
#include "runtime/context.h"

namespace client {

// How the pipeline waits; true when the wait was cut short because the call
// was cancelled. Tests replace it to run without waiting.
using Sleeper = std::function<bool(const runtime::Context&, std::chrono::milliseconds)>;

// The rate-limit waiting one call may do in all (KORVEX_RATE_LIMIT_WAIT).
struct WaitBudget {
  std::chrono::milliseconds limit{0};
  std::chrono::milliseconds spent{0};
  std::chrono::milliseconds left() const { return spent >= limit ? std::chrono::milliseconds(0) : limit - spent; }
};

// The default budget: 600 s.
inline constexpr std::chrono::seconds kDefaultRateLimitWait{600};
// KORVEX_RATE_LIMIT_WAIT in whole seconds (0 or more); the default when it
// is unset or not such a number.
std::chrono::seconds rateLimitWaitFromEnv();

// A random duration in [0.8 d, 1.2 d): waits that many callers start at
// once do not end at once.
std::chrono::milliseconds jittered(std::chrono::milliseconds d);

// "12 s" (rounded up to whole seconds).
std::string secondsText(std::chrono::milliseconds d);

class RateGate {
 public:
  // Waits while the gate is closed, then up to kSpread more. Fails when the
  // wait would pass what is left of the budget (the error says how long the
  // platform asked to wait) or when the call is cancelled meanwhile.
  Error pass(const runtime::Context& ctx, const Sleeper& sleep, WaitBudget& budget);
  // Closes the gate for `d` from now; a later reopening already set stays.
  // Closing an open gate writes one warning record.
  void close(const runtime::Context& ctx, std::chrono::milliseconds d);
  bool isClosed() const;

  // The window over which waiting requests go out again.
  static constexpr std::chrono::milliseconds kSpread{1000};

 private:
  mutable std::mutex mu_;
  std::chrono::steady_clock::time_point until_{};
};

}  // namespace client
