// The ignore matcher against git itself: for every case the same tree is
// built on disk, git is asked with `git check-ignore --no-index`, and the
// matcher must give the same answer for every path.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "file/ignore.h"
#include "file/paths.h"

namespace {

// One .gitignore and the paths to judge under it. checkCase builds the tree from the paths, then
// compares the matcher with git on each of them.
struct Case {
  std::string name;
  std::vector<std::string> patterns;
  // Paths to test; a trailing "/" marks a directory.
  std::vector<std::string> paths;
};

std::string makeTempDir() {
  char tmpl[] = "/tmp/korvex-ignore-XXXXXX";
  const char* d = ::mkdtemp(tmpl);
  return d ? d : "";
}

// Creates each parent in turn, like mkdir -p: for "/a/b" first "/a", then "/a/b". Starting at 1
// skips the leading slash, and directories that exist already do no harm because the result of
// mkdir is ignored.
void mkdirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i)
    if (i == path.size() || path[i] == '/') ::mkdir(path.substr(0, i).c_str(), 0755);
}

// A file that cannot be opened reads as an empty string.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// git's verdict per path (true = ignored).
std::map<std::string, bool> askGit(const std::string& root, const std::vector<std::string>& paths) {
  // Both helper files lie inside the tree itself. They do not disturb the verdicts, since git is
  // asked about the listed paths and nothing else.
  std::string in = root + "/.korvex-in", out = root + "/.korvex-out";
  {
    // The inner block closes the stream, so the whole list is on disk before git reads it.
    std::ofstream f(in, std::ios::binary);
    // The paths end in a NUL, as --stdin with -z expects, because some cases have blanks or tabs
    // in a name.
    for (const std::string& p : paths) f << p << '\0';
  }
  // HOME, GIT_CONFIG_NOSYSTEM and the empty excludes file keep the settings of the machine out of
  // the verdict. With -v and -n git also prints a record for a path that no pattern matches, so an
  // absent answer can be told from "not ignored".
  const std::string cmd = "cd '" + root + "' && HOME='" + root +
                          "' GIT_CONFIG_NOSYSTEM=1 git -c core.excludesFile=/dev/null check-ignore --no-index "
                          "-v -n -z --stdin < .korvex-in > .korvex-out 2> .korvex-err";
  const int rc = std::system(cmd.c_str());
  // git exits with 1 when no path is ignored, which is a proper answer here. Other codes are
  // failures, and git's error output is then shown.
  EXPECT_TRUE(rc == 0 || WEXITSTATUS(rc) == 1) << readAll(root + "/.korvex-err");
  // -z -v -n: source NUL line NUL pattern NUL path NUL, for every path.
  std::vector<std::string> fields;
  std::string text = readAll(out), cur;
  for (char c : text) {
    if (c == '\0') {
      fields.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  std::map<std::string, bool> verdict;
  // Four fields make one record, with the pattern third and the path fourth.
  for (size_t i = 0; i + 3 < fields.size(); i += 4) {
    const std::string& pattern = fields[i + 2];
    // An empty pattern means nothing matched. A pattern that starts with "!" matched last and
    // takes the path back in, so "!*.txt" gives false. An escaped one such as "\!bang" starts with
    // the backslash and still counts as ignoring.
    verdict[fields[i + 3]] = !pattern.empty() && pattern[0] != '!';
  }
  return verdict;
}

void checkCase(const Case& c) {
  // Adds the name of the case to each failure below, since the same checks run for the whole
  // table.
  SCOPED_TRACE(c.name);
  const std::string root = makeTempDir();
  ASSERT_FALSE(root.empty());
  ASSERT_EQ(std::system(("git init -q '" + root + "'").c_str()), 0);
  {
    std::ofstream gi(root + "/.gitignore", std::ios::binary);
    for (const std::string& p : c.patterns) gi << p << "\n";
  }
  std::vector<std::string> plain;
  std::map<std::string, bool> isDir;
  // A trailing slash makes a directory; other paths become small files, with their parent
  // directories made first. The slash is dropped from the name and remembered in isDir.
  for (const std::string& p : c.paths) {
    const bool dir = !p.empty() && p.back() == '/';
    const std::string rel = dir ? p.substr(0, p.size() - 1) : p;
    const size_t slash = rel.rfind('/');
    if (dir) {
      mkdirs(root + "/" + rel);
    } else {
      if (slash != std::string::npos) mkdirs(root + "/" + rel.substr(0, slash));
      std::ofstream(root + "/" + rel) << "x";
    }
    plain.push_back(rel);
    isDir[rel] = dir;
  }
  // git finds out from the disk whether a path is a directory, while the matcher is told through
  // isDir. That is why the tree has to be real and must be complete before this call.
  const std::map<std::string, bool> git = askGit(root, plain);
  const file::IgnoreMatcher m = file::IgnoreMatcher::compile(c.patterns);
  for (const std::string& p : plain) {
    auto it = git.find(p);
    // Without this check a path that git skipped would be compared with nothing and go unnoticed.
    ASSERT_NE(it, git.end()) << "git gave no answer for " << p;
    EXPECT_EQ(m.ignored(p, isDir[p]), it->second) << "path " << p << (isDir[p] ? " (dir)" : "");
  }
  std::system(("rm -rf '" + root + "'").c_str());
}

TEST(IgnoreMatcher, AgreesWithGit) {
  // Most groups pair paths that match with close ones that do not. With "build/", the file b/build
  // stays while build/out.js goes along with its directory. With "dir/" and "!dir/keep.txt" the
  // file stays ignored, because an ignored parent cannot be undone from below. With "*.txt",
  // "!a.txt", "a.txt" the last match decides and a.txt is ignored. To add a rule, add a group; git
  // supplies the expected answers.
  const std::vector<Case> cases = {
      {"built-in list", file::builtinIgnores(),
       {"node_modules/", "node_modules/x.js", "a/node_modules/b/c.js", "terraform.tfstate",
        "a/b.tfstate.backup", "x.tfstate/", "x.tfstate/y", ".env.local", "x/.env.production.local",
        ".env.production", ".terraform/", ".terraform/providers/p", ".terraform.lock.hcl", ".foo.swp",
        "a/.b.swp", "b.swp", "venv/", "venvx/", "__pycache__/m.pyc", "CVS/Entries", ".DS_Store",
        ".wafpicke-123", ".korvex/output/x", ".korvex_build_output/a", ".next/cache", "npm-debug.log",
        "config.gypi", "ok.txt", "src/index.js", "sub/.hg/x", ".cache/", ".venv/bin/py"}},
      {"negation of a file pattern", {"*.log", "!important.log"},
       {"a.log", "important.log", "logs/important.log", "logs/x.log", "log"}},
      {"directory-only pattern", {"build/"},
       {"build/", "build/out.js", "a/build/", "a/build/x", "b/build", "build.txt"}},
      {"anchored at the start", {"/build", "/docs/"},
       {"build/", "build/x", "a/build/", "a/build/x", "docs/", "docs/i.md", "a/docs/i.md"}},
      {"slash in the middle anchors", {"doc/*.txt", "foo/bar"},
       {"doc/a.txt", "doc/sub/b.txt", "a/doc/c.txt", "foo/bar", "a/foo/bar", "foo/bar/baz"}},
      {"leading double star", {"**/foo", "**/lib/*.js"},
       {"foo", "a/foo", "a/b/foo", "foox", "lib/a.js", "x/lib/b.js", "x/lib/c/d.js"}},
      {"trailing double star", {"abc/**"}, {"abc/", "abc/x", "abc/d/e", "abcd/x", "x/abc/y"}},
      {"double star in the middle", {"a/**/b"}, {"a/b", "a/x/b", "a/x/y/b", "ab", "a/bb", "x/a/b"}},
      {"double star next to other characters", {"a**/b", "x/**y", "**z"},
       {"ab", "a/b", "ax/b", "ax/y/b", "x/y", "x/ay", "x/a/y", "z", "q/z", "qz"}},
      {"lone double star and directory re-include", {"**", "!*/", "!*.txt"},
       {"a.txt", "b.md", "d/", "d/c.txt", "d/e.md", "d/f/g.txt"}},
      {"everything but directories and text", {"*", "!*/", "!*.txt"},
       {"a.txt", "b.md", "d/", "d/c.txt", "d/e.md"}},
      {"parent directory cannot be re-included", {"dir/", "!dir/keep.txt", "out", "!out/keep"},
       {"dir/", "dir/keep.txt", "dir/other", "out/", "out/keep", "x/out/keep"}},
      {"character classes",
       {"[abc].txt", "[!abc].md", "[a-c]x", "[[:digit:]]*", "file?.md", "[^x]y", "[]]z", "[a-]w"},
       {"a.txt", "d.txt", "a.md", "d.md", "bx", "dx", "9lives", "nine", "file1.md", "file10.md",
        "ay", "xy", "]z", "az", "-w", "aw", "bw"}},
      {"more classes", {"[[:upper:]]*", "*[[:space:]]*", "[[:punct:]]p", "[x-z][[:alpha:]][[:alnum:]]"},
       {"Abc", "abc", "a b", "!p", "ap", "yb1", "yb_", "y1b"}},
      {"malformed classes match nothing", {"[abc", "a[", "[[:nope:]]x", "[z-a]"},
       {"[abc", "a", "a[", "nx", "z", "a-"}},
      {"escapes and blanks",
       {"\\#hash", "\\!bang", "trailing\\ ", "spaces   ", "#comment", "", "   ", "tab\t", "back\\\\slash",
        "q\\?"},
       {"#hash", "!bang", "trailing ", "trailing", "spaces", "spaces   ", "#comment", "tab\t", "tab",
        "back\\slash", "q?", "qx"}},
      {"names that look like patterns", {"\\*", "\\[ab\\]", "[ab]", "a\\*b", "\\?"},
       {"*/x", "[ab]/x", "a/x", "b/", "c/", "a*b/z", "axb/z", "?/q", "x/"}},
      {"star stops at a slash", {"a/*/c", "*.js", "x*"},
       {"a/b/c", "a/b/d/c", "a/c", "src/app.js", "app.js/", "app.js/inner", "xray/", "y/xray", "yx"}},
      {"last pattern wins", {"*.txt", "!a.txt", "a.txt", "!b.txt", "!c.txt", "c.txt"},
       {"a.txt", "b.txt", "c.txt", "d.txt"}},
      {"negation of a directory", {"logs/", "!logs/", "tmp", "!tmp/"},
       {"logs/", "logs/a", "tmp/", "tmp/a", "x/tmp/", "y/tmp"}},
      {"unicode and dots", {"ü*", "*.ß", ".*", "!.keep"},
       {"über", "x/über.txt", "a.ß", ".hidden", "d/.keep", ".keep", "plain"}},
  };
  for (const Case& c : cases) checkCase(c);
}

// The walk applies the patterns below the deployed directory, as git does
// below the top of its work tree: the directory's own location (inside a
// "venv", reached through "../") changes nothing. git, run inside the
// directory, gives the expected list.
TEST(ProjectWalk, AgreesWithGitWhereverTheDirectoryLies) {
  const std::vector<std::string> files = {
      "index.html", "dist/app.js", "src/dist/keep.js", ".hidden", "src/.env.local", "node_modules/x.js",
      "lib/venv/y.py", "docs/CVS/z", "a.tfstate", "sub/.cache/c", "keep/.x/y"};
  // The leading slash ties "/dist" to the top, so dist/app.js is left out and src/dist/keep.js
  // stays. "!keep/" takes in the directory keep but not keep/.x, which ".*" still matches.
  const std::vector<std::string> korvexignore = {".*", "/dist", "!keep/"};
  // The test changes the working directory, which belongs to the whole process, so the old one is
  // kept to return to.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // Most of these names could themselves be caught by an ignore pattern if the walk looked above
  // the site; "plain" is the harmless one for comparison. The nested ".git/x" also puts a
  // directory between the name and the site.
  for (const char* parent : {"venv", ".cache", "CVS", "node_modules", ".git/x", "plain"}) {
    SCOPED_TRACE(parent);
    const std::string tmp = makeTempDir();
    const std::string site = tmp + "/" + parent + "/site";
    mkdirs(site);
    mkdirs(tmp + "/" + parent + "/other");
    for (const std::string& f : files) {
      // For a file at the top, such as index.html, the cut length is 0 and this creates just the
      // site directory.
      mkdirs(site + "/" + f.substr(0, f.rfind('/') == std::string::npos ? 0 : f.rfind('/')));
      std::ofstream(site + "/" + f) << "x";
    }
    {
      std::ofstream ki(site + "/.korvexignore", std::ios::binary);
      for (const std::string& p : korvexignore) ki << p << "\n";
    }
    // The same list goes to both walks and, further down, into the .gitignore, so git and the walk
    // judge by identical patterns in identical order.
    auto patterns = file::GetIgnores(site);
    ASSERT_TRUE(patterns.ok()) << patterns.error().text();

    // Reached as "../site" from a sibling directory, and by its full path.
    ASSERT_EQ(::chdir((tmp + "/" + parent + "/other").c_str()), 0);
    auto relative = file::GetPaths("../site", patterns.value());
    // Goes back before the results are checked, so a failed check on them cannot leave later tests
    // in a directory that is about to be removed.
    ASSERT_EQ(::chdir(cwd), 0);
    auto absolute = file::GetPaths(site, patterns.value());
    ASSERT_TRUE(relative.ok() && absolute.ok());

    // The repository and its .gitignore are made after both walks, so the walks see the site's own
    // files and nothing that git added.
    ASSERT_EQ(std::system(("git init -q '" + site + "'").c_str()), 0);
    {
      std::ofstream gi(site + "/.gitignore", std::ios::binary);
      for (const std::string& p : patterns.value()) gi << p << "\n";
    }
    std::vector<std::string> asked = files;
    // The ignore file is part of the tree as well, so git must be asked about it too; the pattern
    // ".*" covers it.
    asked.push_back(".korvexignore");
    const std::map<std::string, bool> git = askGit(site, asked);
    std::vector<std::string> want;
    for (const std::string& f : asked) {
      auto it = git.find(f);
      ASSERT_NE(it, git.end()) << "git gave no answer for " << f;
      if (!it->second) want.push_back(f);
    }
    // The lists are sorted on both sides because the order in which the walk finds files is not
    // under test here.
    std::sort(want.begin(), want.end());
    std::vector<std::string> gotRelative, gotAbsolute;
    // The two walks give different prefixes, "../site/" and the full path with a slash. Cutting
    // them off leaves names relative to the site, which is how git was asked.
    for (const std::string& p : relative.value()) gotRelative.push_back(p.substr(std::string("../site/").size()));
    for (const std::string& p : absolute.value()) gotAbsolute.push_back(p.substr(site.size() + 1));
    std::sort(gotRelative.begin(), gotRelative.end());
    std::sort(gotAbsolute.begin(), gotAbsolute.end());
    EXPECT_EQ(gotRelative, want);
    EXPECT_EQ(gotAbsolute, want);
    // Keys keep the directory as it was given.
    EXPECT_EQ(relative.value().front().rfind("../site/", 0), 0u);
    // Guards against a tree where everything is ignored and the comparisons would hold between
    // empty lists.
    EXPECT_FALSE(want.empty());
    std::system(("rm -rf '" + tmp + "'").c_str());
  }
}

TEST(IgnoreMatcher, MatchesTheWholeTestedPath) {
  // The matcher sees the path it is given whole (the walk gives it paths
  // relative to the deployed directory).
  const file::IgnoreMatcher m = file::IgnoreMatcher::compile({"/site", "node_modules", "*.tmp"});
  // "/site" is tied to the start of the given text. It matches the directory site and through it
  // the file, but not in "../site/index.html", where another component comes first.
  EXPECT_TRUE(m.ignored("site/index.html", false));
  EXPECT_FALSE(m.ignored("../site/index.html", false));
  EXPECT_TRUE(m.ignored("../app/node_modules", true));
  // Ignored because of a parent: no pattern matches y.js itself, but the directory node_modules
  // above it is matched.
  EXPECT_TRUE(m.ignored("../app/node_modules/x/y.js", false));
  EXPECT_TRUE(m.ignored("/abs/x.tmp", false));
  // The pattern has to cover the whole name, so "*.tmp" does not take x.tmpl.
  EXPECT_FALSE(m.ignored("/abs/x.tmpl", false));
  // matches() looks at the entry itself only.
  EXPECT_FALSE(m.matches("../app/node_modules/x/y.js", false));
}

TEST(IgnoreMatcher, Wildmatch) {
  struct W {
    const char* pattern;
    const char* text;
    // When true, "*" and "?" stop at a slash, as in a path; when false a slash is a character like
    // the others.
    bool pathname;
    bool want;
  };
  const W table[] = {
      {"*", "a/b", false, true},       {"*", "a/b", true, false},      {"**", "a/b", true, true},
      {"a/**", "a/b/c", true, true},   {"a/**/c", "a/c", true, true},  {"?", "/", true, false},
      {"?", "/", false, true},         {"[a-c]", "b", true, true},     {"\\*", "*", true, true},
      {"\\*", "x", true, false},       {"abc\\", "abc", true, false},  {"*.c", "x.c", true, true},
  };
  for (const W& w : table)
    EXPECT_EQ(file::wildmatch(w.pattern, w.text, w.pathname), w.want)
        << w.pattern << " vs " << w.text << " pathname=" << w.pathname;
}

}  // namespace
