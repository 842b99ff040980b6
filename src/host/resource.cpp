// Provider data helpers.
#include "host/resource.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace host {

// Gives a readable name for the held type, falling back to the mangled name when demangling fails.
std::string providerDataTypeName(const ProviderData& d) {
  if (!d.has_value()) return "<nil>";
  const char* mangled = d.type().name();
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, so it must be released with std::free.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  if (status == 0 && demangled) return demangled.get();
  return mangled;
}

}  // namespace host
