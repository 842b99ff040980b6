// A local file read piece by piece and checked against the size and digest
// it was planned with.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "file/hash.h"

namespace file {

// A file read piece by piece and checked against the size and digest it had
// when the plan was made (`symlink`: it was listed as a symbolic link, which
// the messages name). The last byte is given only once everything read has
// that digest and nothing follows it. Setting `*abort` ends the reading.
class CheckedFile {
 public:
  CheckedFile(std::string path, std::string digest, int64_t size, bool symlink,
              const std::atomic<bool>* abort = nullptr);
  ~CheckedFile();
  CheckedFile(const CheckedFile&) = delete;
  CheckedFile& operator=(const CheckedFile&) = delete;

  enum class Check { Ok, Unreadable, Changed };
  // Opens the file and compares its size with the plan's; failure() says
  // what went wrong.
  Check open();

  int64_t size() const { return size_; }
  // Starts again from the first byte (opening the file again unless it was
  // just opened); false when that fails.
  bool rewind();
  // Up to `n` next bytes into `buf`: how many, 0 after the last one, -1 when
  // the file cannot be read, no longer has the planned size and digest, or
  // `*abort` was set.
  long long read(char* buf, size_t n);
  // Why reading failed; empty when it did not.
  std::string failure() const { return failure_; }

 private:
  long long fail(std::string why);
  std::string changed(const std::string& what) const;
  std::string verifyEnd();  // at the end: nothing more, and the planned digest

  std::string path_;
  std::string digest_;
  int64_t size_;
  bool symlink_;
  const std::atomic<bool>* abort_;
  int fd_ = -1;
  int64_t pos_ = 0;
  bool verified_ = false;
  Sha1 sha_;
  std::string failure_;
};

}  // namespace file
