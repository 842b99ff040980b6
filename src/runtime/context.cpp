// Cancellation signal shared by the calls running before a StopProvider.
#include "runtime/context.h"

namespace runtime {

void StopSignal::fire() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    fired_.store(true);
  }
  cv_.notify_all();
}

bool StopSignal::waitFor(std::chrono::milliseconds d) {
  if (fired_.load()) return true;
  if (d.count() <= 0) return false;
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, d, [this] { return fired_.load(); });
  return fired_.load();
}

}  // namespace runtime
