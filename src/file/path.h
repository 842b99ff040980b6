// Path text helpers and the error value of the local file helpers.
//
// Paths are handled as text with "/" as the separator (the only separator on
// the systems the provider runs on). Errors read like the platform's own
// command-line tools report them: "open site/a.txt: permission denied".
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/result.h"

namespace file {

using runtime::Error;
using runtime::Result;

// "<op> <path>: <system message>", e.g. "open a/b: no such file or directory",
// keeping the system error number.
Error sysError(std::string_view op, std::string_view path, int sysErrno);

// The system's message for an error number, starting in lower case
// ("no such file or directory").
std::string errnoText(int sysErrno);

// The shortest path text equivalent to `p` by purely lexical processing:
// repeated slashes collapsed, "." elements removed, "x/.." pairs removed,
// ".." at the root of an absolute path removed. The empty path becomes ".".
std::string cleanPath(std::string_view p);

// Joins the non-empty elements with "/" and cleans the result; "" when all
// elements are empty.
std::string joinPath(std::string_view a, std::string_view b);
std::string joinPath(std::string_view a, std::string_view b, std::string_view c);

// The last element of a path ("." for the empty path, "/" for the root);
// trailing slashes are ignored.
std::string baseName(std::string_view p);

bool isAbsPath(std::string_view p);

}  // namespace file
