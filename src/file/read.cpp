/*
 * Wraps the POSIX calls that inspect, open and read files, turning a failure into an error that
 * carries the operation, the path and errno. readFile gets its descriptor from openForRead, loops
 * over readSome until a read returns 0, and closes the descriptor on success and on failure.
 * Anyone else who calls openForRead owns the descriptor and has to close it. readSome builds no
 * error itself: its caller reads errno.
 */
#include "file/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace file {
namespace {

FileInfo infoOf(const struct stat& st) {
  FileInfo fi;
  fi.isDir = S_ISDIR(st.st_mode);
  fi.isLink = S_ISLNK(st.st_mode);
  fi.isRegular = S_ISREG(st.st_mode);
  fi.size = static_cast<int64_t>(st.st_size);
  return fi;
}

}  // namespace

Result<FileInfo> lstatPath(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return sysError("lstat", path, errno);
  return infoOf(st);
}

Result<FileInfo> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return sysError("stat", path, errno);
  return infoOf(st);
}

Result<std::string> readLink(const std::string& path) {
  std::vector<char> buf(256);
  while (true) {
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return sysError("readlink", path, errno);
    // A result that fills the buffer may have been cut off, so only a shorter one is taken: a
    // target of 256 bytes is read again with 1024.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    // no link target is that long
    if (buf.size() >= (1u << 20)) return sysError("readlink", path, ENAMETOOLONG);
    buf.resize(buf.size() * 4);
  }
}

int openForRead(const std::string& path, Error& err) {
  // O_NONBLOCK: opening a pipe must not wait for a writer.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    err = sysError("open", path, errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    err = sysError("read", path, errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    err = Error::make("read " + path + ": not a regular file", EINVAL);
    ::close(fd);
    return -1;
  }
  // The flag was wanted for the open alone; reads through this descriptor go back to blocking
  // mode.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

ssize_t readSome(int fd, char* buf, size_t n) {
  ssize_t got;
  do {
    got = ::read(fd, buf, n);
  } while (got < 0 && errno == EINTR);
  return got;
}

Result<std::string> readFile(const std::string& path) {
  Error openErr;
  const int fd = openForRead(path, openErr);
  if (fd < 0) return openErr;
  std::string out;
  char buf[65536];
  while (true) {
    const ssize_t n = readSome(fd, buf, sizeof buf);
    if (n < 0) {
      // close may overwrite errno, so it is saved first.
      const int e = errno;
      ::close(fd);
      return sysError("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace file
