#include "file/paths.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

#include "file/ignore.h"
#include "file/read.h"

namespace file {
namespace {

constexpr size_t kMaxLine = 65536;  // a line and its line end must fit

// The names in a directory, "." and ".." left out, in byte order.
Result<std::vector<std::string>> readDirNames(const std::string& dir) {
  Result<std::vector<std::string>> r;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    r.err = Error::sys("open", dir, errno);
    return r;
  }
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) r.err = Error::sys("readdirent", dir, errno);
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    r.value.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(r.value.begin(), r.value.end());
  return r;
}

}  // namespace

const std::vector<std::string>& builtinIgnores() {
  static const std::vector<std::string> list = {
      ".hg",          ".git",          ".gitmodules",  ".svn",
      ".cache",       ".next",         ".dakto",       ".korvex",
      ".npmignore",   ".dockerignore", ".gitignore",   ".*.swp",
      ".DS_Store",    ".wafpicke-*",   ".lock-wscript", ".env.local",
      ".env.*.local", ".venv",         "npm-debug.log", "config.gypi",
      "node_modules", "__pycache__",   "venv",         "CVS",
      ".korvex_build_output", ".terraform*", "*.tfstate", "*.tfstate.backup",
  };
  return list;
}

std::vector<std::string> splitIgnoreLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t nl = text.find('\n', pos);
    const bool last = nl == std::string_view::npos;
    const size_t end = last ? text.size() : nl;
    // Room for the line and its end; a last line needs room for one more byte.
    if (end - pos + 1 > kMaxLine) break;
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (last) break;
    pos = nl + 1;
  }
  return lines;
}

Result<std::vector<std::string>> GetIgnores(const std::string& dir) {
  Result<std::vector<std::string>> r;
  Result<std::string> content = readFile(joinPath(dir, ".korvexignore"));
  if (content.err) {
    if (content.err.notExist()) {
      r.value = builtinIgnores();
      return r;
    }
    r.err = Error::wrap("unable to read .korvexignore file: ", content.err);
    return r;
  }
  r.value = splitIgnoreLines(content.value);
  const auto& builtin = builtinIgnores();
  r.value.insert(r.value.end(), builtin.begin(), builtin.end());
  return r;
}

Result<std::vector<std::string>> GetPaths(const std::string& dir, const std::vector<std::string>& patterns) {
  Result<std::vector<std::string>> r;
  const IgnoreMatcher matcher = IgnoreMatcher::compile(patterns);
  auto fail = [&](const Error& e) {
    r.value.clear();
    r.err = Error::wrap("error finding paths: ", e);
    return r;
  };

  struct Level {
    std::string path;
    std::vector<std::string> names;
    size_t next = 0;
  };
  std::vector<Level> stack;

  // Visits one entry; directories are listed before they are tested, so an
  // unreadable directory fails the walk even when it would be skipped.
  auto visit = [&](const std::string& path, bool isDir, bool isRoot) -> Error {
    // The root is tested with its parents; below it the parents are known
    // not to be ignored.
    auto ignoredEntry = [&](bool dirEntry) {
      return isRoot ? matcher.ignored(path, dirEntry) : matcher.matches(path, dirEntry);
    };
    if (!isDir) {
      if (!ignoredEntry(false)) r.value.push_back(path);
      return Error();
    }
    Result<std::vector<std::string>> names = readDirNames(path);
    if (names.err) return names.err;
    if (ignoredEntry(true)) return Error();
    stack.push_back(Level{path, std::move(names.value), 0});
    return Error();
  };

  Result<FileInfo> root = lstatPath(dir);
  if (root.err) return fail(root.err);
  if (Error e = visit(dir, root.value.isDir, true)) return fail(e);

  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    std::string child = joinPath(top.path, top.names[top.next++]);
    Result<FileInfo> info = lstatPath(child);
    if (info.err) return fail(info.err);
    if (Error e = visit(child, info.value.isDir, false)) return fail(e);
  }
  return r;
}

}  // namespace file
