// Entry point: serve the provider to Terraform over the plug-in protocol.
#include <malloc.h>
#include <sched.h>

#include <algorithm>

#include "runtime/log.h"
#include "host/serve.h"
#include "korvex/provider.h"

// gRPC sizes its pools by the machine's cores (an event-engine worker per
// core, timer shards, per-core counters) and has no setting for it. A plug-in
// serves one client over one connection: the binary is linked with
// --wrap=gpr_cpu_num_cores --wrap=gpr_cpu_current_cpu, so gRPC sees at most
// two cores, fewer when the process may run on fewer. Called from static
// initialisers too, before main.
extern "C" {
unsigned __real_gpr_cpu_num_cores();
unsigned __real_gpr_cpu_current_cpu();

unsigned __wrap_gpr_cpu_num_cores() {
  static const unsigned cores = [] {
    constexpr unsigned kMaxCores = 2;
    unsigned n = __real_gpr_cpu_num_cores();
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
      n = std::min(n, static_cast<unsigned>(CPU_COUNT(&set)));
    return std::clamp(n, 1u, kMaxCores);
  }();
  return cores;
}

// Indexes the per-core arrays that gRPC sizes by the count above.
unsigned __wrap_gpr_cpu_current_cpu() { return __real_gpr_cpu_current_cpu() % __wrap_gpr_cpu_num_cores(); }
}

int main() {
  // One malloc arena for every thread: a short-lived plug-in process gains
  // nothing from per-thread arenas, and each one costs a 64 MiB reservation
  // and fresh pages at the start of its thread.
  mallopt(M_ARENA_MAX, 1);

  host::ServeOptions opts;
  opts.address = "registry.terraform.io/korvex/korvex";
  opts.debug = false;
  host::ServeResult result = host::serve([] { return korvex::New(); }, opts);
  if (result.exitCode != 0 && !result.error.empty())
    runtime::plainLog(runtime::LogLevel::Error, "unable to serve provider: " + result.error);
  return result.exitCode;
}
