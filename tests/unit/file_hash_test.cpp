// File digests: entry texts, chunked reads, and hashing many files at once
// with the same result and the same first error as one file after another.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "file/hash.h"
#include "file/read.h"

namespace {

// A directory of its own for each test, removed with its contents when the object goes out of
// scope, also when an ASSERT leaves the test early.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/korvex-hash-XXXXXX";
    const char* d = ::mkdtemp(tmpl);
    path_ = d ? d : "";
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  // The slash binds tighter than the plus, so "open " + d / "missing" + ": ..." joins the path
  // first and needs no parentheses.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  // The stream is a temporary and closes before the path is returned, so a caller can hash the
  // file at once. Directories within rel are not created.
  std::string write(const std::string& rel, const std::string& content) const {
    std::ofstream(path_ + "/" + rel, std::ios::binary) << content;
    return path_ + "/" + rel;
  }

 private:
  std::string path_;
};

// A second opinion from the system's sha1sum, which prints the 40 hex digits first and the file
// name after them. An empty result means it could not be run or printed nothing.
std::string sha1sumOf(const std::string& path) {
  std::string out;
  FILE* p = ::popen(("sha1sum '" + path + "'").c_str(), "r");
  if (!p) return out;
  char buf[128];
  if (std::fgets(buf, sizeof buf, p)) out.assign(buf, 40);
  ::pclose(p);
  return out;
}

TEST(FileDigest, EntryTexts) {
  // An entry is the size in bytes, a tilde and the SHA-1 in hex: "abc" gives 3. The empty text has
  // a digest too, with size 0.
  EXPECT_EQ(file::entryText(file::digestOf("abc")), "3~a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(file::entryText(file::digestOf("")), "0~da39a3ee5e6b4b0d3255bfef95601890afd80709");
  EXPECT_EQ(file::sha1Hex("The quick brown fox jumps over the lazy dog"),
            "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12");
}

TEST(FileDigest, LargeFileReadInChunks) {
  TempDir d;
  std::string big;
  big.reserve(3 * file::kHashChunk + 7);
  // Three full chunks and 7 bytes more, so the last read comes back short and must be hashed with
  // its real length.
  for (size_t i = 0; i < 3 * file::kHashChunk + 7; ++i) big.push_back(static_cast<char>((i * 131) >> 3));
  const std::string path = d.write("big.bin", big);
  auto r = file::hashFile(path);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value().size, static_cast<int64_t>(big.size()));
  EXPECT_EQ(r.value().sha, sha1sumOf(path));
}

TEST(FileDigest, ReadFailures) {
  TempDir d;
  ::mkdir((d / "dir").c_str(), 0755);
  ::symlink("dir", (d / "link-to-dir").c_str());
  ::mkfifo((d / "pipe").c_str(), 0644);
  EXPECT_EQ(file::hashFile(d / "missing").error().text(), "open " + d / "missing" + ": no such file or directory");
  // The link is followed and its target is a directory. The message says "read" where the absent
  // file above says "open".
  EXPECT_EQ(file::hashFile(d / "link-to-dir").error().text(), "read " + d / "link-to-dir" + ": is a directory");
  // A pipe would block a reader forever: it is refused at once.
  EXPECT_EQ(file::hashFile(d / "pipe").error().text(), "read " + d / "pipe" + ": not a regular file");
  EXPECT_EQ(file::readFile(d / "pipe").error().text(), "read " + d / "pipe" + ": not a regular file");
}

TEST(FileDigest, HashAllMatchesOneByOne) {
  TempDir d;
  std::vector<file::HashJob> jobs;
  for (int i = 0; i < 300; ++i) {
    file::HashJob j;
    // Jobs 3, 10, 17 and so on carry their content directly, the others name a file, so both kinds
    // are mixed in one run.
    if (i % 7 == 3) {
      j.content = "link-target-" + std::to_string(i);
    } else {
      // Sizes grow from 0 bytes for job 0 to 29003 for job 299, so the jobs take unequal time and
      // may finish out of order. The digests must still stand at the index of their job.
      j.path = d.write("f" + std::to_string(i), std::string(static_cast<size_t>(i * 97), static_cast<char>('a' + i % 26)));
    }
    jobs.push_back(j);
  }
  const file::HashOutcome all = file::hashAll(jobs, 4);
  ASSERT_TRUE(all.err.ok()) << all.err.text();
  ASSERT_EQ(all.digests.size(), jobs.size());
  for (size_t i = 0; i < jobs.size(); ++i) {
    const file::Digest one = jobs[i].content ? file::digestOf(*jobs[i].content) : file::hashFile(jobs[i].path).value();
    EXPECT_EQ(file::entryText(all.digests[i]), file::entryText(one)) << i;
  }
  // An empty job list is a success, not an error.
  EXPECT_TRUE(file::hashAll({}, 4).err.ok());
}

TEST(FileDigest, HashAllReportsTheFirstFailureInOrder) {
  TempDir d;
  std::vector<file::HashJob> jobs;
  for (int i = 0; i < 200; ++i) {
    file::HashJob j;
    j.path = d.write("f" + std::to_string(i), std::string(1000, 'x'));
    jobs.push_back(j);
  }
  jobs[150].path = d / "missing-150";
  // A failure that is known before the hashing starts counts at its place in the list like one
  // found on disk.
  jobs[40].failure = file::Error::make("known beforehand");
  jobs[90].path = d / "missing-90";
  // Which job fails first in time may differ from run to run, so the test repeats. Job 40 must win
  // over 90 and 150 each time, and no partial digests may be returned.
  for (int round = 0; round < 20; ++round) {
    const file::HashOutcome out = file::hashAll(jobs, 3);
    ASSERT_EQ(out.failedIndex, 40u);
    EXPECT_EQ(out.err.text(), "known beforehand");
    EXPECT_TRUE(out.digests.empty());
  }
  // A default Error means no failure. Job 40 still has its valid path, so 90 is now the first to
  // fail.
  jobs[40].failure = file::Error();
  const file::HashOutcome out = file::hashAll(jobs, 3);
  EXPECT_EQ(out.failedIndex, 90u);
  EXPECT_EQ(out.err.text(), "open " + d / "missing-90" + ": no such file or directory");
  EXPECT_TRUE(out.err.notExist());
}

}  // namespace
