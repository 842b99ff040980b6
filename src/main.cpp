// Entry point: serve the provider to Terraform over the plug-in protocol.
#include "runtime/log.h"
#include "host/serve.h"
#include "korvex/provider.h"

int main() {
  host::ServeOptions opts;
  opts.address = "registry.terraform.io/korvex/korvex";
  opts.debug = false;
  host::ServeResult result = host::serve([] { return korvex::New(); }, opts);
  if (result.exitCode != 0 && !result.error.empty())
    runtime::plainLog(runtime::LogLevel::Error, "unable to serve provider: " + result.error);
  return result.exitCode;
}
