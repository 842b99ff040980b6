/*
 * Decides whether a path is ignored by a list of patterns, and holds the glob matcher this rests
 * on. compile turns each usable line into a Pattern with flags that let matchOne settle plain
 * names and "*literal" by comparing strings; the rest goes through wildmatch to the recursive
 * dowild. lastMatch scans the patterns from the end, so their order is significant. matches
 * applies negation to that result, and ignored repeats the test for each parent directory before
 * the path itself.
 */
#include "file/ignore.h"

#include <cctype>
#include <cstring>

namespace file {
namespace {

// kNoMatch lets an enclosing star try a later starting point. The two aborts cut that search
// short: kAbortAll means that no later start can succeed, and kAbortToStarStar that only a star
// allowed to cross "/" should go on.
enum : int { kMatch = 0, kNoMatch = 1, kAbortAll = -1, kAbortToStarStar = -2 };

using uchar = unsigned char;

bool isGlobSpecial(uchar c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

// The lengths are compared first, so memcmp stays within both strings and a mere prefix of a class
// name does not pass.
bool classEq(const uchar* s, int len, const char* name) {
  return std::strlen(name) == static_cast<size_t>(len) && std::memcmp(s, name, len) == 0;
}

// Both strings are NUL-terminated; `pattern` is the start of the whole
// pattern (a "**" is only special right after it or after a "/").
int dowild(const uchar* p, const uchar* text, const uchar* pattern, bool pathname) {
  uchar pch;
  for (; (pch = *p) != '\0'; text++, p++) {
    int matched = 0;
    bool matchSlash = false;
    uchar tch = *text;
    // The text has run out while the pattern still needs a character. An enclosing star could only
    // leave less text, so the whole search stops; a "*" may still match nothing.
    if (tch == '\0' && pch != '*') return kAbortAll;
    switch (pch) {
      case '\\':
        // A literal match with the next character; a trailing backslash
        // compares with the text's NUL and fails.
        pch = *++p;
        [[fallthrough]];
      default:
        if (tch != pch) return kNoMatch;
        continue;
      case '?':
        if (pathname && tch == '/') return kNoMatch;
        continue;
      case '*': {
        if (*++p == '*') {
          // `p` is on the second star here, so this is the character before the first one, or a
          // position before the pattern if the star opens it.
          const uchar* prev = p - 2;
          while (*++p == '*') {
          }
          if ((prev < pattern || *prev == '/') &&
              (*p == '\0' || *p == '/' || (p[0] == '\\' && p[1] == '/'))) {
            // "**/" may match no directory at all.
            if (p[0] == '/' && dowild(p + 1, text, pattern, pathname) == kMatch) return kMatch;
            matchSlash = true;
          } else {
            matchSlash = false;
          }
        } else {
          // A single star crosses "/" only when slashes have no special meaning.
          matchSlash = !pathname;
        }
        if (*p == '\0') {
          // A trailing "**" matches everything; a trailing "*" only when no
          // slash remains.
          if (!matchSlash && std::strchr(reinterpret_cast<const char*>(text), '/')) return kNoMatch;
          return kMatch;
        }
        if (!matchSlash && *p == '/') {
          // One "*" followed by "/" matches up to the next directory.
          const char* slash = std::strchr(reinterpret_cast<const char*>(text), '/');
          if (!slash) return kNoMatch;
          text = reinterpret_cast<const uchar*>(slash);
          break;  // the slash is consumed by the loop
        }
        while (true) {
          if (tch == '\0') break;
          if (!isGlobSpecial(*p)) {
            // Skip ahead to the next occurrence of the literal that follows.
            const uchar lit = *p;
            while ((tch = *text) != '\0' && (matchSlash || tch != '/')) {
              if (tch == lit) break;
              text++;
            }
            if (tch != lit) return kNoMatch;
          }
          // Tries the rest of the pattern at this position. A result other than kNoMatch ends the
          // search, except that a star which may cross "/" ignores kAbortToStarStar and moves on
          // to later positions.
          if ((matched = dowild(p, text, pattern, pathname)) != kNoMatch) {
            if (!matchSlash || matched != kAbortToStarStar) return matched;
          } else if (!matchSlash && tch == '/') {
            return kAbortToStarStar;
          }
          tch = *++text;
        }
        // The text is used up without a match, and an enclosing star that starts later would have
        // even less to offer.
        return kAbortAll;
      }
      case '[': {
        pch = *++p;
        if (pch == '^') pch = '!';
        const bool negated = pch == '!';
        if (negated) pch = *++p;
        uchar prev = 0;
        bool hit = false;
        // The closing "]" is tested after the first member has been handled, so a "]" in first
        // place belongs to the set: "[]a]" matches "]" or "a".
        do {
          if (!pch) return kAbortAll;
          if (pch == '\\') {
            pch = *++p;
            if (!pch) return kAbortAll;
            if (tch == pch) hit = true;
          } else if (pch == '-' && prev && p[1] && p[1] != ']') {
            // A range such as "[a-c]": `prev` holds "a" and this step loads "c". A "-" that comes
            // first, last, or straight after a range or named class does not get here and is an
            // ordinary member.
            pch = *++p;
            if (pch == '\\') {
              pch = *++p;
              if (!pch) return kAbortAll;
            }
            if (tch <= pch && tch >= prev) hit = true;
            pch = 0;  // so that `prev` becomes 0
          } else if (pch == '[' && p[1] == ':') {
            const uchar* s = p += 2;
            for (; (pch = *p) && pch != ']'; p++) {
            }
            if (!pch) return kAbortAll;
            // `p` is on the "]" and `s` on the first letter of the name, so the ":" must be
            // subtracted: for "[:digit:]" the distance is 6 and the length 5.
            const int len = static_cast<int>(p - s) - 1;
            if (len < 0 || p[-1] != ':') {
              // No ":]": an ordinary "[" in the set.
              p = s - 2;
              pch = '[';
              if (tch == pch) hit = true;
              continue;
            }
            const int c = tch;
            if (classEq(s, len, "alnum")) {
              if (std::isalnum(c)) hit = true;
            } else if (classEq(s, len, "alpha")) {
              if (std::isalpha(c)) hit = true;
            } else if (classEq(s, len, "blank")) {
              if (c == ' ' || c == '\t') hit = true;
            } else if (classEq(s, len, "cntrl")) {
              if (std::iscntrl(c)) hit = true;
            } else if (classEq(s, len, "digit")) {
              if (std::isdigit(c)) hit = true;
            } else if (classEq(s, len, "graph")) {
              if (std::isgraph(c)) hit = true;
            } else if (classEq(s, len, "lower")) {
              if (std::islower(c)) hit = true;
            } else if (classEq(s, len, "print")) {
              if (std::isprint(c)) hit = true;
            } else if (classEq(s, len, "punct")) {
              if (std::ispunct(c)) hit = true;
            } else if (classEq(s, len, "space")) {
              if (std::isspace(c)) hit = true;
            } else if (classEq(s, len, "upper")) {
              if (std::isupper(c)) hit = true;
            } else if (classEq(s, len, "xdigit")) {
              if (std::isxdigit(c)) hit = true;
            } else {
              return kAbortAll;  // unknown class name
            }
            pch = 0;
          } else if (tch == pch) {
            hit = true;
          }
        } while (prev = pch, (pch = *++p) != ']');
        // With negation a hit is a failure and a miss a success. A "/" is refused under `pathname`
        // even if the set lists it or a negated set would admit it.
        if (hit == negated || (pathname && tch == '/')) return kNoMatch;
        continue;
      }
    }
  }
  // The pattern has ended, so any text left over means no match.
  return *text ? kNoMatch : kMatch;
}

// The length of the leading part without glob characters, which is the whole size if there are
// none. A backslash counts as special, so escaped patterns go to the full matcher.
size_t simpleLength(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && !isGlobSpecial(static_cast<uchar>(s[i]))) ++i;
  return i;
}

// Trailing spaces are dropped unless escaped by a backslash.
void trimTrailingSpaces(std::string& s) {
  // Start of the current run of spaces, forgotten as soon as another character follows. In "a\"
  // followed by three spaces the first space is escaped and stays, and the run starts at index 3,
  // so two are cut.
  size_t lastSpace = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ' ') {
      if (lastSpace == std::string::npos) lastSpace = i;
    } else if (c == '\\') {
      ++i;
      if (i >= s.size()) return;
      lastSpace = std::string::npos;
    } else {
      lastSpace = std::string::npos;
    }
  }
  if (lastSpace != std::string::npos) s.resize(lastSpace);
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  // Both sides are matched as NUL-terminated strings.
  std::string p(pattern.substr(0, pattern.find('\0')));
  std::string t(text.substr(0, text.find('\0')));
  const auto* pp = reinterpret_cast<const uchar*>(p.c_str());
  return dowild(pp, reinterpret_cast<const uchar*>(t.c_str()), pp, pathname) == kMatch;
}

IgnoreMatcher IgnoreMatcher::compile(const std::vector<std::string>& lines) {
  IgnoreMatcher m;
  for (const std::string& raw : lines) {
    std::string line = raw.substr(0, raw.find('\0'));
    if (line.empty() || line[0] == '#') continue;
    trimTrailingSpaces(line);
    Pattern p;
    std::string_view s = line;
    if (!s.empty() && s[0] == '!') {
      p.negative = true;
      s.remove_prefix(1);
    }
    size_t len = s.size();
    if (len && s[len - 1] == '/') {
      --len;
      p.mustBeDir = true;
    }
    // The trailing "/" is left out of this test, so "build/" still matches a directory of that
    // name at any depth, while "/build" is anchored.
    p.noDir = s.substr(0, len).find('/') == std::string_view::npos;
    p.noWildcardLen = simpleLength(s);
    // The count above includes a trailing "/" that `text` lacks: for "build/" it is 6 and is cut
    // to 5, which lets matchOne recognise a plain name.
    if (p.noWildcardLen > len) p.noWildcardLen = len;
    if (!s.empty() && s[0] == '*' && simpleLength(s.substr(1)) == s.size() - 1) p.endsWith = true;
    p.text = std::string(s.substr(0, len));
    if (p.text.empty()) continue;  // matches no name
    m.patterns_.push_back(std::move(p));
  }
  return m;
}

bool IgnoreMatcher::matchOne(const Pattern& p, std::string_view path, std::string_view base) {
  const std::string& pat = p.text;
  if (p.noDir) {
    if (p.noWildcardLen == pat.size()) return pat == base;
    if (p.endsWith) {
      // For "*.o" the tail is 2, so the last two characters of "main.o" are compared with ".o". A
      // lone "*" has tail 0 and matches any name.
      const size_t tail = pat.size() - 1;
      return tail <= base.size() && base.compare(base.size() - tail, tail, pat, 1, tail) == 0;
    }
    return wildmatch(pat, base, false);
  }
  // Anchored at the start of the tested path.
  std::string_view pv = pat;
  size_t prefix = p.noWildcardLen;
  if (!pv.empty() && pv[0] == '/') {
    pv.remove_prefix(1);
    --prefix;
  }
  if (path.empty()) return false;
  std::string_view name = path;
  if (prefix) {
    if (prefix > name.size()) return false;
    if (pv.substr(0, prefix) != name.substr(0, prefix)) return false;
    pv.remove_prefix(prefix);
    name.remove_prefix(prefix);
    // The pattern was entirely literal and equal to the path. If only the pattern is used up,
    // wildmatch fails on the remaining name, so "/build" does not itself match "build/x".
    if (pv.empty() && name.empty()) return true;
  }
  return wildmatch(pv, name, true);
}

int IgnoreMatcher::lastMatch(std::string_view path, bool isDir) const {
  const size_t slash = path.rfind('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Going backwards, the first hit is the last matching pattern, which decides the result.
  for (int i = static_cast<int>(patterns_.size()) - 1; i >= 0; --i) {
    const Pattern& p = patterns_[static_cast<size_t>(i)];
    if (p.mustBeDir && !isDir) continue;
    if (matchOne(p, path, base)) return i;
  }
  return -1;
}

bool IgnoreMatcher::matches(std::string_view path, bool isDir) const {
  const int i = lastMatch(path, isDir);
  return i >= 0 && !patterns_[static_cast<size_t>(i)].negative;
}

bool IgnoreMatcher::ignored(std::string_view path, bool isDir) const {
  if (patterns_.empty()) return false;
  // Every parent directory first: nothing below an ignored directory can be
  // brought back by a later negation.
  for (size_t i = path.find('/'); i != std::string_view::npos; i = path.find('/', i + 1)) {
    // For "a/b/c" the loop tests "a" and "a/b" as directories. The root would give an empty name,
    // so it is passed over.
    if (i == 0) continue;  // the root of an absolute path
    if (matches(path.substr(0, i), true)) return true;
  }
  return matches(path, isDir);
}

}  // namespace file
