// Reading and inspecting local files, with errors that name the operation
// and the path ("open a/b: no such file or directory").
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "file/path.h"

namespace file {

struct FileInfo {
  bool isDir = false;
  bool isLink = false;
  bool isRegular = false;
  int64_t size = 0;
};

// Inspects a path without following a final symbolic link ("lstat" errors).
Result<FileInfo> lstatPath(const std::string& path);
// Inspects a path, following symbolic links ("stat" errors).
Result<FileInfo> statPath(const std::string& path);

// The target text of a symbolic link ("readlink" errors).
Result<std::string> readLink(const std::string& path);

// Opens a file for reading, following symbolic links. A directory opens and
// then fails to read ("read x: is a directory"); pipes, sockets and devices
// are refused ("read x: not a regular file") since reading them may never end.
// Returns the descriptor, or -1 with `err` set.
int openForRead(const std::string& path, Error& err);

// ::read, retried while it is interrupted.
ssize_t readSome(int fd, char* buf, size_t n);

// The whole contents of a file, following symbolic links.
Result<std::string> readFile(const std::string& path);

}  // namespace file
