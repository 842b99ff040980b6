// Ignore files, the project directory walk, builds.json and path cleaning.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "file/builds.h"
#include "file/path.h"
#include "file/paths.h"

namespace {

using Strings = std::vector<std::string>;

// Owns one scratch directory for a test; everything below it is deleted when the object goes out
// of scope. Keep one object per directory, since a copy would delete the same tree.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array, and its
    // result is copied into path_ before the array dies.
    char tmpl[] = "/tmp/korvex-paths-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    path_ = d ? d : "";
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  // Joins without cleaning, so a ".." in rel survives. Because / binds tighter than +, the
  // expected error texts below can mix both without parentheses.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  void write(const std::string& rel, const std::string& content) const {
    // Takes the part before the last slash: "proj/sub/z.js" gives "proj/sub". A name without a
    // slash gives "", and mkdirs then creates nothing.
    mkdirs(rel.substr(0, rel.rfind('/') == std::string::npos ? 0 : rel.rfind('/')));
    // Binary mode keeps "\r\n" as written. The stream is a temporary, so the file is closed at the
    // end of the statement and can be read right after.
    std::ofstream(path_ + "/" + rel, std::ios::binary) << content;
  }
  // Creates each prefix in turn: "a/b" makes "a", then "a/b". mkdir's result is ignored, so
  // parents that already exist are fine and several writes can share them.
  void mkdirs(const std::string& rel) const {
    std::string p = path_;
    size_t start = 0;
    while (start < rel.size()) {
      size_t end = rel.find('/', start);
      if (end == std::string::npos) end = rel.size();
      p += "/" + rel.substr(start, end - start);
      ::mkdir(p.c_str(), 0755);
      start = end + 1;
    }
  }
  // The target is stored as given, so a relative one resolves from the directory holding the link.
  // The parent of rel must already exist. ASSERT_EQ needs the void return type and leaves only
  // this helper.
  void link(const std::string& target, const std::string& rel) const {
    ASSERT_EQ(::symlink(target.c_str(), (path_ + "/" + rel).c_str()), 0);
  }

 private:
  std::string path_;
};

// A ".." cancels the name before it. In "x/../../y" the first one removes x and the second has
// nothing left to remove, so it stays: "../y". In a rooted path such a ".." is dropped, as "/../a"
// shows.
TEST(FilePath, Clean) {
  const std::pair<const char*, const char*> table[] = {
      {"", "."},         {"a/b", "a/b"},     {"a//b/", "a/b"},   {"./a/./b", "a/b"},
      {"a/../b", "b"},   {"../a", "../a"},   {"../../a/..", "../.."}, {"/../a", "/a"},
      {"/", "/"},        {"a/..", "."},      {"x/../../y", "../y"},   {"site/", "site"},
  };
  for (const auto& [in, want] : table) EXPECT_EQ(file::cleanPath(in), want) << in;
  // The joined path is cleaned as well, and an empty part adds no slash: "" and "a" give "a", not
  // "/a".
  EXPECT_EQ(file::joinPath("../site/", "index.html"), "../site/index.html");
  EXPECT_EQ(file::joinPath("", "a"), "a");
  EXPECT_EQ(file::joinPath("p", ".korvex", "output"), "p/.korvex/output");
  EXPECT_EQ(file::baseName("a/b/.kx-config.json"), ".kx-config.json");
}

// A line may hold 65535 bytes. A longer one ends the split there, while the lines before it are
// kept.
TEST(IgnoreFile, SplitsLinesLikeALineScanner) {
  const std::string max(65535, 'x');
  const std::string over(65536, 'y');
  struct C {
    std::string name;
    std::string text;
    Strings want;
  };
  // The limit applies before the carriage return is dropped: the last case has 65535 bytes plus
  // "\r", which makes 65536 and is too long. A final line feed adds no empty line.
  const std::vector<C> table = {
      {"plain", "a\nb", {"a", "b"}},
      {"windows line ends", "a\r\nb\r\n", {"a", "b"}},
      {"only one carriage return is dropped", "a\r\r\nb\r", {"a\r", "b"}},
      {"empty", "", {}},
      {"empty lines are kept", "a\n\n#c\n", {"a", "", "#c"}},
      {"longest line that fits", max + "\nb", {max, "b"}},
      {"longest last line", "a\n" + max, {"a", max}},
      {"line too long stops the rest", "a\n" + over + "\nb\n", {"a"}},
      {"last line too long", "a\n" + over, {"a"}},
      {"carriage return counts", "a\n" + max.substr(1) + "x\r\nb", {"a"}},
  };
  for (const C& c : table) EXPECT_EQ(file::splitIgnoreLines(c.text), c.want) << c.name;
}

TEST(IgnoreFile, GetIgnores) {
  TempDir d;
  // No ignore file: the built-in list alone.
  auto none = file::GetIgnores(d.path());
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_EQ(none.value(), file::builtinIgnores());
  EXPECT_EQ(none.value().size(), 28u);

  // Windows line ends give the same patterns as line feeds; the built-in
  // patterns come last.
  TempDir unix, windows;
  unix.write(".korvexignore", "*.md\n!node_modules\ndocs/\n");
  windows.write(".korvexignore", "*.md\r\n!node_modules\r\ndocs/\r\n");
  auto a = file::GetIgnores(unix.path());
  auto b = file::GetIgnores(windows.path());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a.value(), b.value());
  // Three patterns from the file plus the 28 built-in ones.
  ASSERT_EQ(a.value().size(), 31u);
  EXPECT_EQ(a.value()[1], "!node_modules");
  EXPECT_EQ(a.value().back(), "*.tfstate.backup");

  // An ignore file that cannot be read.
  TempDir bad;
  // A directory in place of the file makes the read fail whoever runs the test; permission bits
  // would not stop root.
  bad.mkdirs(".korvexignore");
  auto e = file::GetIgnores(bad.path());
  EXPECT_EQ(e.error().text(), "unable to read .korvexignore file: read " + bad / ".korvexignore" + ": is a directory");

  // A directory that does not exist passes (the built-in list applies).
  EXPECT_TRUE(file::GetIgnores(d / "missing").ok());
}

// The files are created out of order, and the expected list is in byte order: '.', 'B', '[', then
// the lower-case names. The "!node_modules" line does not bring node_modules back, and "docs/"
// drops the directory but not the file other/docs.
TEST(ProjectWalk, ListsFilesInWalkOrder) {
  TempDir d;
  d.write("proj/b.txt", "b");
  d.write("proj/a.txt", "a");
  d.write("proj/B.txt", "B");
  d.write("proj/sub/z.js", "z");
  d.write("proj/sub/node_modules/dep/i.js", "dep");
  d.write("proj/node_modules/x.js", "x");
  d.write("proj/.git/HEAD", "ref");
  d.write("proj/state.tfstate", "{}");
  d.write("proj/.env.local", "SECRET=1");
  d.write("proj/deep/.env.local", "SECRET=2");
  d.write("proj/README.md", "readme");
  d.write("proj/docs/guide.txt", "g");
  d.write("proj/other/docs", "a file named docs");
  // "[ab]" is a one-character class, so it drops the file "a" but not this directory, whose name
  // is literally "[ab]".
  d.write("proj/[ab]/inside.txt", "named like a pattern");
  d.write("proj/a", "matched by [ab]");
  d.write("proj/*.md/keep.txt", "a directory named like a pattern");
  d.link("a.txt", "proj/link-to-file");
  d.link("sub", "proj/link-to-dir");
  d.write("proj/.korvexignore", "*.md\r\n!node_modules\r\ndocs/\r\n[ab]\r\n");

  // The system resolves "x/.." through the real directory, so x must exist for the root below to
  // open.
  d.mkdirs("x");
  const std::string root = d.path() + "/x/../proj";  // keys below the root are cleaned
  auto ignores = file::GetIgnores(root);
  ASSERT_TRUE(ignores.ok()) << ignores.error().text();
  auto paths = file::GetPaths(root, ignores.value());
  ASSERT_TRUE(paths.ok()) << paths.error().text();
  const std::string p = d.path() + "/proj/";
  // "*.md" matches the directory named "*.md" as well, so it goes too.
  const Strings want = {p + ".korvexignore", p + "B.txt",         p + "[ab]/inside.txt",
                        p + "a.txt",         p + "b.txt",         p + "link-to-dir",
                        p + "link-to-file",  p + "other/docs",    p + "sub/z.js"};
  EXPECT_EQ(paths.value(), want);
}

// Patterns are not applied to the root itself: its x.js is listed, while the node_modules nested
// inside it is skipped.
TEST(ProjectWalk, RootNamedLikeAPatternIsStillWalked) {
  TempDir d;
  d.write("app/node_modules/x.js", "x");
  d.write("app/node_modules/node_modules/y.js", "y");
  auto paths = file::GetPaths(d / "app/node_modules", file::builtinIgnores());
  ASSERT_TRUE(paths.ok());
  EXPECT_EQ(paths.value(), Strings{d / "app/node_modules/x.js"});
}

TEST(ProjectWalk, MissingDirectoryFails) {
  TempDir d;
  auto paths = file::GetPaths(d / "missing", file::builtinIgnores());
  EXPECT_EQ(paths.error().text(), "error finding paths: lstat " + d / "missing" + ": no such file or directory");
  EXPECT_FALSE(paths.ok());
}

// Only a link given as the root is followed. The listed paths keep the name "site" that was passed
// in, not "real".
TEST(ProjectWalk, RootLinkedToADirectoryIsWalked) {
  TempDir d;
  d.write("real/index.html", "i");
  d.write("real/sub/a.css", "a");
  d.write("other/b.txt", "b");
  d.link("real", "site");
  d.link("../other", "real/linked");  // below the root a link stays an entry
  auto paths = file::GetPaths(d / "site", file::builtinIgnores());
  ASSERT_TRUE(paths.ok()) << paths.error().text();
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(paths.value(), (Strings{d / "site/index.html", d / "site/linked", d / "site/sub/a.css"}));

  // The link itself exists, so the failure is reported by stat, which follows it, and not by lstat
  // as for a missing root.
  d.link("missing", "dangling");
  paths = file::GetPaths(d / "dangling", {});
  EXPECT_EQ(paths.error().text(), "error finding paths: stat " + d / "dangling" + ": no such file or directory");
}

TEST(ProjectWalk, SingleFileRootIsListedAsGiven) {
  TempDir d;
  d.write("one.txt", "1");
  auto paths = file::GetPaths(d / "one.txt", {});
  ASSERT_TRUE(paths.ok());
  EXPECT_EQ(paths.value(), Strings{d / "one.txt"});
}

TEST(BuildsJSON, Read) {
  TempDir d;
  auto missing = file::ReadBuildsJSON(d / "builds.json");
  EXPECT_TRUE(missing.error().notExist()) << missing.error().text();

  d.write("bad.json", "{\"target\": ");
  auto bad = file::ReadBuildsJSON(d / "bad.json");
  // rfind with position 0 tests for a prefix; the parser's own wording after it is left open.
  EXPECT_EQ(bad.error().text().rfind("could not parse file " + d / "bad.json" + ": ", 0), 0u) << bad.error().text();

  d.write("wrong.json", "{\"target\": 5}");
  EXPECT_FALSE(file::ReadBuildsJSON(d / "wrong.json").ok());

  // "Target" is accepted despite its capital. hasError covers just the top level, whereas failed()
  // also sees the error in the second step.
  d.write("ok.json", "{\"Target\": \"production\", \"builds\": [{\"use\": \"x\"}, {\"error\": {\"code\": \"E\"}}]}");
  auto ok = file::ReadBuildsJSON(d / "ok.json");
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(ok.value().Target, "production");
  ASSERT_EQ(ok.value().Steps.size(), 2u);
  EXPECT_FALSE(ok.value().hasError);
  EXPECT_TRUE(ok.value().failed());

  // An empty error object still counts as a failure, and null builds are accepted. The next case
  // shows that a null error does not count.
  d.write("top.json", "{\"target\": \"preview\", \"error\": {}, \"builds\": null}");
  auto top = file::ReadBuildsJSON(d / "top.json");
  ASSERT_TRUE(top.ok());
  EXPECT_TRUE(top.value().failed());

  d.write("fine.json", "{\"target\": \"preview\", \"error\": null, \"builds\": [{}]}");
  auto fine = file::ReadBuildsJSON(d / "fine.json");
  ASSERT_TRUE(fine.ok());
  EXPECT_FALSE(fine.value().failed());
}

}  // namespace
