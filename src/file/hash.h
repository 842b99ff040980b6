// File digests: the "size~sha" entry text of a file and the hashing of many
// files at once. Files are read in fixed-size chunks and hashed as they are
// read, so memory does not grow with the size of a file; the files of one
// call are spread over the machine's cores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "file/path.h"

namespace file {

// Bytes read at a time from one file.
inline constexpr size_t kHashChunk = 256 * 1024;

struct Digest {
  int64_t size = 0;
  std::string sha;  // 40 lowercase hexadecimal digits
};

// "%d~%s": the size in bytes, "~", the lowercase hexadecimal SHA-1.
std::string entryText(const Digest& d);
// An entry text's two parts, the text before and after its "~" (unchecked);
// none unless it holds exactly one "~".
std::optional<std::pair<std::string, std::string>> splitEntry(const std::string& text);

// The lowercase hexadecimal SHA-1 of a text.
std::string sha1Hex(std::string_view data);
Digest digestOf(std::string_view data);

// A SHA-1 fed piece by piece.
class Sha1 {
 public:
  Sha1();
  ~Sha1();
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;
  // Starts over with no input.
  void reset();
  void update(std::string_view data);
  // The lowercase hexadecimal digest of everything fed since the last reset.
  std::string hex();

 private:
  struct State;
  State* st_;
};

// Reads a file (following symbolic links) chunk by chunk and digests it.
// Errors as readFile gives them ("open x: ...", "read x: ...").
Result<Digest> hashFile(const std::string& path);

// One unit of work for hashAll.
struct HashJob {
  std::string path;                    // file to read (links followed)
  std::optional<std::string> content;  // when set, digest this text instead
  Error failure;                       // set: a failure known beforehand
};

struct HashOutcome {
  std::vector<Digest> digests;  // one per job, valid when `err` is empty
  Error err;                    // the failure of the first failing job, in job order
  size_t failedIndex = 0;       // that job's index
};

// Digests every job, spreading the work over up to `threads` threads (0:
// one per core). The result is the same as digesting the jobs one after
// the other and stopping at the first failure.
HashOutcome hashAll(const std::vector<HashJob>& jobs, unsigned threads = 0);

// Runs `work` on the calling thread and on up to `threads - 1` more (fewer
// when no more can be started), and returns once every run has returned.
void runOnThreads(size_t threads, const std::function<void()>& work);

}  // namespace file
