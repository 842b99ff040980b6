// A small bounded retry: call a function up to a number of attempts, waiting
// base × 2^(attempt − 1) between them. The wait is injectable so that tests
// run without sleeping; by default it sleeps on the call's context and ends
// early (ending the retries) when the call is cancelled.
#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <utility>

#include "runtime/context.h"
#include "runtime/result.h"

namespace runtime {

// What one attempt reports: whether another attempt may help, and its error
// (none on success).
struct Attempt {
  bool retry = false;
  Error err;
};

class Retry {
 public:
  // Waits for a duration; returns true when the wait was cut short (the call
  // was cancelled), which ends the retries.
  using Sleeper = std::function<bool(std::chrono::nanoseconds)>;

  Retry(std::chrono::nanoseconds base, int maxAttempts, Sleeper sleep)
      : base_(base), maxAttempts_(maxAttempts), sleep_(std::move(sleep)) {}

  // A sleeper on the call's context.
  static Sleeper onContext(const Context& ctx) {
    return [&ctx](std::chrono::nanoseconds d) {
      return ctx.sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(d));
    };
  }

  // The wait after attempt `attempt` (counted from 1): base × 2^(attempt − 1),
  // computed in floating point and truncated to whole nanoseconds.
  std::chrono::nanoseconds getSleepDuration(int attempt) const {
    const double ns = static_cast<double>(base_.count()) * std::pow(2.0, attempt - 1);
    return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(ns));
  }

  // Calls fn(attempt) until it reports no error, reports an error that is not
  // worth retrying, or the last attempt is used; returns the last error.
  Error Do(const std::function<Attempt(int attempt)>& fn) const {
    Error last;
    for (int attempt = 1; attempt <= maxAttempts_; ++attempt) {
      Attempt a = fn(attempt);
      if (!a.err) return Error();
      if (!a.retry || attempt == maxAttempts_) return a.err;
      last = a.err;
      if (sleep_ && sleep_(getSleepDuration(attempt))) return last;
    }
    return last;
  }

 private:
  std::chrono::nanoseconds base_;
  int maxAttempts_;
  Sleeper sleep_;
};

}  // namespace runtime
