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
  DIR* d = ::opendir(dir.c_str());
  if (!d) return sysError("open", dir, errno);
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) {
        const int err = errno;
        ::closedir(d);
        return sysError("readdirent", dir, err);
      }
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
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
  Result<std::string> content = readFile(joinPath(dir, ".korvexignore"));
  if (content.error()) {
    if (content.error().notExist()) {
      return builtinIgnores();
    }
    return Error::wrap("unable to read .korvexignore file: ", content.error());
  }
  std::vector<std::string> out = splitIgnoreLines(content.value());
  const auto& builtin = builtinIgnores();
  out.insert(out.end(), builtin.begin(), builtin.end());
  return out;
}

void Walk(const std::string& root, const std::function<WalkStep(const WalkEntry&)>& visit) {
  struct Level {
    std::string path;
    std::string rel;
    std::vector<std::string> names;
    size_t next = 0;
  };
  std::vector<Level> stack;

  // Visits one entry; false ends the walk.
  auto enter = [&](const std::string& path, const std::string& rel, const Result<FileInfo>& info, bool isRoot) {
    static const FileInfo kNoInfo;
    if (!info.ok()) return visit(WalkEntry{path, kNoInfo, info.error(), isRoot, rel}) != WalkStep::Stop;
    if (!info->isDir) return visit(WalkEntry{path, info.value(), Error(), isRoot, rel}) != WalkStep::Stop;
    Result<std::vector<std::string>> names = readDirNames(path);
    const WalkStep step = visit(WalkEntry{path, info.value(), names.error(), isRoot, rel});
    if (step == WalkStep::Stop) return false;
    if (step == WalkStep::SkipDir || !names.ok()) return true;
    stack.push_back(Level{path, rel, std::move(names.value()), 0});
    return true;
  };

  // The root is what the configuration names: a link to a directory is
  // walked as that directory. Links below it are entries of their own.
  Result<FileInfo> rootInfo = lstatPath(root);
  if (rootInfo.ok() && rootInfo->isLink) rootInfo = statPath(root);
  if (!enter(root, "", rootInfo, true)) return;
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next == top.names.size()) {
      stack.pop_back();
      continue;
    }
    const std::string& name = top.names[top.next++];
    const std::string child = joinPath(top.path, name);
    const std::string rel = top.rel.empty() ? name : top.rel + "/" + name;
    if (!enter(child, rel, lstatPath(child), false)) return;
  }
}

Result<std::vector<std::string>> GetPaths(const std::string& dir, const std::vector<std::string>& patterns) {
  std::vector<std::string> paths;
  Error failure;
  const IgnoreMatcher matcher = IgnoreMatcher::compile(patterns);
  Walk(dir, [&](const WalkEntry& e) {
    if (e.err) {
      failure = Error::wrap("error finding paths: ", e.err);
      return WalkStep::Stop;
    }
    // Patterns apply to paths relative to the directory, as git applies
    // them relative to the top of a work tree: where the directory itself
    // lies (under a "venv", a "../site", ...) never matters. The directory
    // is never ignored; below it the parents are known not to be ignored.
    const bool ignored = !e.isRoot && matcher.matches(e.rel, e.info.isDir);
    if (e.info.isDir) return ignored ? WalkStep::SkipDir : WalkStep::Continue;
    if (!ignored) paths.push_back(e.path);
    return WalkStep::Continue;
  });
  if (failure) return failure;
  return paths;
}

}  // namespace file
