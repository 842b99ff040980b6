/*
 * Holds back requests while a rate limit is in force. close() moves the shared reopening time
 * until_ later, and pass() makes a call wait for that time, charging the wait to the call's
 * WaitBudget. Both work under mu_, which pass() releases while it sleeps. The free functions read
 * the budget from the environment, randomise durations and format them for messages.
 */
#include "client/rate_gate.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <random>
#include <string_view>

namespace client {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A fraction in [0, 1), from a generator of the calling thread.
double unit() {
  // One generator per thread, so drawing a number needs no lock.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

milliseconds spread() {
  return milliseconds(static_cast<milliseconds::rep>(unit() * static_cast<double>(RateGate::kSpread.count())));
}

}  // namespace

std::chrono::seconds rateLimitWaitFromEnv() {
  const char* v = std::getenv("KORVEX_RATE_LIMIT_WAIT");
  if (!v || !*v) return kDefaultRateLimitWait;
  std::string_view s = v;
  long long n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  // from_chars stops at the first character it cannot use, so the end check makes "10s" fall back
  // to the default instead of reading as 10.
  if (ec != std::errc() || p != s.data() + s.size() || n < 0) return kDefaultRateLimitWait;
  return std::chrono::seconds(std::min<long long>(n, 7LL * 24 * 3600));
}

milliseconds jittered(milliseconds d) {
  return milliseconds(static_cast<milliseconds::rep>(static_cast<double>(d.count()) * (0.8 + 0.4 * unit())));
}

// 1500 ms gives "2 s", 1 ms gives "1 s", and a negative duration gives "0 s".
std::string secondsText(milliseconds d) {
  return std::to_string((std::max<milliseconds::rep>(d.count(), 0) + 999) / 1000) + " s";
}

Error RateGate::pass(const runtime::Context& ctx, const Sleeper& sleep, WaitBudget& budget) {
  std::unique_lock<std::mutex> lock(mu_);
  // Where this call stands in time: after a wait, at least the moment it
  // waited for (a replaced sleeper does not move the clock).
  Clock::time_point now = Clock::now();
  // Tested again after each sleep, because close() may have moved until_ later while the lock was
  // released.
  while (until_ > now) {
    const Clock::time_point target = until_;
    const milliseconds closed = std::chrono::ceil<milliseconds>(target - now);
    const milliseconds wait = closed + spread();
    // Only the closed time must fit the budget; the random spread is trimmed to it. With 1200 ms
    // left and a gate closed for 1000 ms, a wait of 1700 ms becomes 1200 ms.
    if (closed > budget.left())
      return Error::make("the platform's rate limit asks to wait " + secondsText(closed) + ", more than the " +
                         secondsText(budget.left()) + " left of the rate-limit wait (KORVEX_RATE_LIMIT_WAIT, " +
                         secondsText(budget.limit) + ")");
    lock.unlock();
    const bool cancelled = sleep(ctx, std::min(wait, budget.left()));
    lock.lock();
    budget.spent += std::min(wait, budget.left());
    if (cancelled) return Error::make("context canceled");
    now = std::max(Clock::now(), target);
  }
  return Error();
}

void RateGate::close(const runtime::Context& ctx, milliseconds d) {
  if (d <= milliseconds(0)) return;
  std::lock_guard<std::mutex> lock(mu_);
  const Clock::time_point now = Clock::now();
  // Taken before until_ changes, so that extending a closed gate logs nothing.
  const bool wasOpen = until_ <= now;
  until_ = std::max(until_, now + d);
  if (wasOpen)
    ctx.log().warn("rate limit reached, pausing requests",
                   {{"seconds", (d.count() + 999) / 1000}});
}

bool RateGate::isClosed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return until_ > Clock::now();
}

}  // namespace client
