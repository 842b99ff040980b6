// Serving the provider as a Terraform plug-in: magic cookie, protocol version
// negotiation, Unix socket, automatic mutual TLS, the handshake line, the
// protocol-6 gRPC service with its companion services, and shutdown.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/resource.h"

namespace host {

struct ServeOptions {
  std::string address;  // registry address, e.g. "registry.korvex.dev/korvex/korvex"
  bool debug = false;
};

// Runs until Terraform shuts the plug-in down. Returns an empty string on a
// clean end, or the error text when serving failed. When the magic cookie is
// missing it prints the "This binary is a plugin" message and returns
// "plugin magic cookie mismatch"-style errors through exitCode = 1 without
// the caller printing anything else.
struct ServeResult {
  int exitCode = 0;
  std::string error;  // non-empty: "unable to serve provider: %s" is the caller's to print
};

ServeResult serve(std::function<std::unique_ptr<Provider>()> factory, const ServeOptions& opts);

}  // namespace host
