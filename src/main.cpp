// Entry point: serve the provider to Terraform over the plug-in protocol.
#include <malloc.h>

#include "runtime/log.h"
#include "host/serve.h"
#include "korvex/provider.h"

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
