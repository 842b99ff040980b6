// A matcher for ignore-file patterns with git's rules: "#" comments, blank
// lines, trailing blanks trimmed unless escaped, "!" negation, "*", "?",
// "[...]" classes, "**" across directories, a pattern without "/" matching a
// name at any depth, a leading or middle "/" anchoring the pattern at the
// start of the tested path, a trailing "/" matching directories only, and the
// last matching pattern deciding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace file {

// Matches `text` against a glob `pattern` the way git's wildmatch does. With
// `pathname` set, "*", "?" and classes never match "/" and "**" spans
// directories; without it, "*" matches anything.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname);

class IgnoreMatcher {
 public:
  IgnoreMatcher() = default;
  // Compiles pattern lines (one pattern per element, no line ends).
  static IgnoreMatcher compile(const std::vector<std::string>& lines);

  // Whether a path is ignored: it, or one of its parent directories, is
  // matched last by a pattern that is not negated. `isDir` tells whether
  // the path itself is a directory (its parents always are).
  bool ignored(std::string_view path, bool isDir) const;

  // Whether the path itself is matched last by a non-negated pattern,
  // without looking at its parent directories (for walks that have already
  // checked them).
  bool matches(std::string_view path, bool isDir) const;

  size_t size() const { return patterns_.size(); }

 private:
  struct Pattern {
    std::string text;    // without "!" and without the trailing "/"
    size_t noWildcardLen = 0;
    bool negative = false;
    bool mustBeDir = false;
    bool noDir = false;      // no "/" inside: matched against the base name
    bool endsWith = false;   // "*literal"
  };
  // The index of the last pattern matching, or -1.
  int lastMatch(std::string_view path, bool isDir) const;
  static bool matchOne(const Pattern& p, std::string_view path, std::string_view base);

  std::vector<Pattern> patterns_;
};

}  // namespace file
