// Helpers shared by the fuzz targets: a scratch file that a target rewrites
// with each input, for parsers that read files.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace quibfuzz {

// A file of this process in a RAM-backed folder where there is one.
inline std::string ScratchPath(const char* name) {
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
  return std::string(base) + "/quibfuzz-" + std::to_string(getpid()) + "-" + name;
}

// Replaces the file's content with the input; false when it cannot.
inline bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  return done == size;
}

// Removes the scratch file when the process ends.
struct ScratchFile {
  std::string path;
  explicit ScratchFile(const char* name) : path(ScratchPath(name)) {}
  ~ScratchFile() { unlink(path.c_str()); }
};

}  // namespace quibfuzz
