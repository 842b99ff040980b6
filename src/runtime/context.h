// The per-call context: cancellation (StopProvider) and the call's logger.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "runtime/log.h"

namespace runtime {

// A cancellation signal shared by every call started before the next
// StopProvider. Waiters can sleep on it and wake when it fires.
class StopSignal {
 public:
  void fire();
  bool fired() const { return fired_.load(); }
  // Sleeps up to d; returns true when the signal fired (early or already).
  bool waitFor(std::chrono::milliseconds d);

 private:
  std::atomic<bool> fired_{false};
  std::mutex mu_;
  std::condition_variable cv_;
};

class Context {
 public:
  Context() : stop_(std::make_shared<StopSignal>()) {}
  Context(std::shared_ptr<StopSignal> stop, Logger log) : stop_(std::move(stop)), log_(std::move(log)) {}

  bool cancelled() const { return stop_->fired(); }
  // Sleeps up to d, waking early when cancelled; returns true when cancelled.
  bool sleepFor(std::chrono::milliseconds d) const { return stop_->waitFor(d); }
  const std::shared_ptr<StopSignal>& stopSignal() const { return stop_; }

  const Logger& log() const { return log_; }
  Context withLogger(Logger l) const { return Context(stop_, std::move(l)); }

 private:
  std::shared_ptr<StopSignal> stop_;
  Logger log_;
};

}  // namespace runtime
