// Reading a whole file into memory.
#include "quibcore/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "quibtest/faults.h"

namespace quibcore {

namespace {

// The size comes from fstat and the buffer is one byte larger. Reading continues until read
// returns 0, and a full buffer doubles, capped at maxBytes + 1. Example with maxBytes 100 and a
// 10-byte file that grows: the buffer starts at 11, and once full it grows to min(101, 22) = 22.
FileRead ReadOpened(int fd, std::size_t maxBytes, std::vector<unsigned char>& out) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return FileRead::Failed;
  if (!S_ISREG(st.st_mode)) return FileRead::NotAFile;
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) return FileRead::TooLarge;
  try {
    // One byte beyond the size so that a file grown meanwhile is noticed.
    out.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t done = 0;
    for (;;) {
      if (done == out.size()) {
        // A full buffer larger than maxBytes already holds maxBytes + 1 bytes, so the file is over
        // the limit.
        if (out.size() > maxBytes) return FileRead::TooLarge;
        out.resize(std::min(maxBytes + 1, out.size() * 2));
      }
      ssize_t n = read(fd, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return FileRead::Failed;
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done > maxBytes) return FileRead::TooLarge;
    out.resize(done);
  } catch (const std::bad_alloc&) {
    return FileRead::Failed;
  }
  return FileRead::Read;
}

}  // namespace

FileRead ReadWholeFile(const std::string& path, std::size_t maxBytes, std::vector<unsigned char>& out) {
  out.clear();
  // The fault table can refuse the read before any file is opened.
  if (quibtest::CallFails(quibtest::Service::ReadFile)) return FileRead::Failed;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only a missing file or directory counts as Missing; any other open error is CannotOpen.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::Missing : FileRead::CannotOpen;
  FileRead result = ReadOpened(fd, maxBytes, out);
  close(fd);
  // On every result other than Read, the caller gets an empty vector.
  if (result != FileRead::Read) out.clear();
  return result;
}

}  // namespace quibcore
