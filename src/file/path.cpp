/*
 * Builds system error texts and handles paths purely as text, without looking at the file system.
 * sysError joins an operation, a path and the text from errnoText into an Error. Both joinPath
 * forms put "/" between their parts and leave the tidying to cleanPath, so their results are
 * normalized too.
 */
#include "file/path.h"

#include <cctype>
#include <cstring>

namespace file {

std::string errnoText(int sysErrno) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  const char* msg = strerror_r(sysErrno, buf, sizeof buf);
  std::string s = msg ? msg : "unknown error";
  // Lower case, since the text follows a colon: "open x: no such file or directory".
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

Error sysError(std::string_view op, std::string_view path, int sysErrno) {
  std::string t;
  t.reserve(op.size() + path.size() + 40);
  t.append(op).append(" ").append(path).append(": ").append(errnoText(sysErrno));
  // The number is passed along with the text, so the cause does not have to be read from the
  // message.
  return Error::make(std::move(t), sysErrno);
}

// Resolves ".", ".." and repeated slashes: "a/./b//../c" becomes "a/c". A symbolic link before
// ".." is not followed, so the result may name another file than the system would find.
std::string cleanPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const size_t n = p.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // where ".." may no longer be removed
  if (rooted) {
    out.push_back('/');
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      // Something removable is left, so ".." drops the last element. Otherwise a rooted path
      // ignores it ("/.." gives "/"), and a relative one keeps it and moves `dotdot` past it:
      // "a/../../b" gives "../b".
      if (out.size() > dotdot) {
        // Back up to the previous separator.
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out.append("..");
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && p[r] != '/'; ++r) out.push_back(p[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
  // Stays empty, where cleanPath would give ".".
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return cleanPath(b);
  if (b.empty()) return cleanPath(a);
  std::string s;
  s.reserve(a.size() + b.size() + 1);
  s.append(a).push_back('/');
  s.append(b);
  return cleanPath(s);
}

std::string joinPath(std::string_view a, std::string_view b, std::string_view c) {
  std::string s;
  for (std::string_view part : {a, b, c}) {
    // Skipping empty parts keeps an empty first part from turning a relative result into a rooted
    // one.
    if (part.empty()) continue;
    if (!s.empty()) s.push_back('/');
    s.append(part);
  }
  if (s.empty()) return "";
  return cleanPath(s);
}

std::string baseName(std::string_view p) {
  // An empty path gives ".", "a/b/" gives "b", and a path of slashes alone gives "/".
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t i = p.rfind('/');
  if (i != std::string_view::npos) p.remove_prefix(i + 1);
  return std::string(p);
}

bool isAbsPath(std::string_view p) { return !p.empty() && p[0] == '/'; }

}  // namespace file
