/*
 * Reads a planned file in pieces while checking that it is still the file that was planned. open()
 * compares the size, read() feeds each piece to a running SHA-1, and the read that reaches the
 * planned size calls verifyEnd() before its bytes count as delivered. A successful open() resets
 * position and digest together, so it must come before read(), directly or through rewind().
 */
#include "file/checked.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "file/read.h"

namespace file {

CheckedFile::CheckedFile(std::string path, std::string digest, int64_t size, bool symlink,
                         const std::atomic<bool>* abort)
    : path_(std::move(path)), digest_(std::move(digest)), size_(size), symlink_(symlink), abort_(abort) {}

CheckedFile::~CheckedFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::string CheckedFile::changed(const std::string& what) const {
  if (symlink_)
    return fmt::format("{}: neither the link's target text nor the file it points to has the digest {}; the "
                       "files changed after the plan was made",
                       what, digest_);
  return fmt::format("{}: the file no longer has the digest {}; it changed after the plan was made", what, digest_);
}

long long CheckedFile::fail(std::string why) {
  failure_ = std::move(why);
  return -1;
}

CheckedFile::Check CheckedFile::open() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  failure_.clear();
  Error err;
  fd_ = openForRead(path_, err);
  if (fd_ < 0) {
    failure_ = err.text();
    return Check::Unreadable;
  }
  auto refuse = [&](std::string why, Check c) {
    ::close(fd_);
    // With fd_ back at -1, a later read() repeats this failure instead of reading a refused file.
    fd_ = -1;
    failure_ = std::move(why);
    return c;
  };
  struct stat st {};
  // The message is built from errno before refuse() runs, because close() may overwrite it.
  if (::fstat(fd_, &st) != 0) return refuse(sysError("read", path_, errno).text(), Check::Unreadable);
  // A directory can be opened for reading, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) return refuse(sysError("read", path_, EISDIR).text(), Check::Unreadable);
  if (static_cast<int64_t>(st.st_size) != size_)
    return refuse(changed(fmt::format("{} bytes long, {} planned", st.st_size, size_)), Check::Changed);
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  pos_ = 0;
  verified_ = false;
  sha_.reset();
  return Check::Ok;
}

bool CheckedFile::rewind() {
  // A read that fails before taking any bytes leaves pos_ at 0, which is why failure_ is tested
  // too.
  if (fd_ >= 0 && pos_ == 0 && failure_.empty()) return true;  // freshly opened
  return open() == Check::Ok;
}

long long CheckedFile::read(char* buf, size_t n) {
  if (abort_ && abort_->load()) return fail("cancelled after another upload failed");
  if (fd_ < 0) return fail(failure_.empty() ? "read " + path_ + ": not open" : failure_);
  ssize_t got = 0;
  if (pos_ < size_) {
    // Never asks past the planned size: at position 10 of 12 with n = 8 it wants 2 bytes, leaving
    // anything further to verifyEnd().
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - pos_));
    got = readSome(fd_, buf, want);
    if (got < 0) return fail(sysError("read", path_, errno).text());
    if (got == 0) return fail(changed(fmt::format("ended after {} of {} bytes", pos_, size_)));
    sha_.update(std::string_view(buf, static_cast<size_t>(got)));
    pos_ += got;
  }
  if (pos_ == size_ && !verified_) {
    // The last bytes go out (an empty file ends) only when everything sent
    // has the planned digest and nothing follows them.
    verified_ = true;
    if (std::string why = verifyEnd(); !why.empty()) return fail(why);
  }
  return got;
}

std::string CheckedFile::verifyEnd() {
  char extra;
  // Probes one byte past the planned end to catch a file that grew after open() compared the
  // sizes.
  const ssize_t more = readSome(fd_, &extra, 1);
  if (more < 0) return sysError("read", path_, errno).text();
  if (more > 0) return changed(fmt::format("longer than the {} bytes planned", size_));
  if (sha_.hex() != digest_) return changed("contents differ");
  return "";
}

}  // namespace file
