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

namespace file {

// A failure of a file operation: empty on success. `sysErrno` keeps the
// system error number of the innermost failure (0 when there was none) so
// that callers can tell "does not exist" apart through any wrapping.
class Error {
 public:
  Error() = default;
  static Error make(std::string text, int sysErrno = 0) {
    Error e;
    e.failed_ = true;
    e.text_ = std::move(text);
    e.errno_ = sysErrno;
    return e;
  }
  // "<op> <path>: <system message>", e.g. "open a/b: no such file or directory".
  static Error sys(std::string_view op, std::string_view path, int sysErrno);
  // prefix + inner text, keeping the inner system error number.
  static Error wrap(std::string prefix, const Error& inner) {
    return make(std::move(prefix) + inner.text_, inner.errno_);
  }

  explicit operator bool() const { return failed_; }
  bool ok() const { return !failed_; }
  const std::string& text() const { return text_; }
  int sysErrno() const { return errno_; }
  bool notExist() const { return errno_ == ENOENT; }

 private:
  bool failed_ = false;
  std::string text_;
  int errno_ = 0;
};

template <class T>
struct Result {
  T value{};
  Error err;
  bool ok() const { return !err; }
};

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
