// The files of a project directory: ignore patterns (".korvexignore" plus the
// built-in list) and the walk that lists every file that is not ignored.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "file/path.h"
#include "file/read.h"

namespace file {

// One entry of a walk. `err` is set when the entry could not be inspected
// or, for a directory, listed; `info` is then empty.
struct WalkEntry {
  const std::string& path;
  const FileInfo& info;
  const Error& err;
  bool isRoot;
  const std::string& rel;  // the path below the root, "/"-joined names; "" for the root
};

// What the visitor of a walk wants next.
enum class WalkStep { Continue, SkipDir, Stop };

// Walks a tree: the root first (its path as given), then depth first with
// the entries of each directory in byte order of their names; each path is
// its directory's path joined with the name, cleaned. A root that is a
// symbolic link is followed; links below it are not: a link is a
// non-directory entry. A directory is listed
// before it is visited, so that a listing failure reaches the visitor with
// the directory.
void Walk(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& visit);

// The built-in ignore patterns, always applied after the ".korvexignore" lines.
const std::vector<std::string>& builtinIgnores();

// Splits text into lines: a line ends at "\n", one "\r" before it is
// dropped, a last line without "\n" counts. A line that does not fit with
// its line end into 65536 bytes stops the splitting: it and every later
// line are dropped.
std::vector<std::string> splitIgnoreLines(std::string_view text);

// The lines of "<dir>/.korvexignore" followed by the built-in patterns; only
// the built-in patterns when that file does not exist.
Result<std::vector<std::string>> GetIgnores(const std::string& dir);

// Every file under `dir` (regular files and symbolic links, links below
// `dir` never followed; `dir` itself may be a link to a directory) that is
// not ignored, in walk order: the root first, then depth
// first with the entries of each directory in byte order of their names.
// Paths are `dir` joined with the relative path, cleaned; patterns are
// matched against the relative path (as git matches them relative to the
// top of a work tree), so where `dir` lies does not matter. An ignored
// directory is skipped with everything below it; `dir` itself never is.
Result<std::vector<std::string>> GetPaths(const std::string& dir, const std::vector<std::string>& patterns);

}  // namespace file
