// Reading a whole file into memory, shared by the stand-ins; the system never
// includes it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "quibcore/utf.h"

namespace quibcore {

enum class FileRead {
  Read,        // the whole file is in memory
  Missing,     // no such file (or a folder on the way is not one)
  CannotOpen,  // it exists but cannot be opened (permissions, ...)
  NotAFile,    // a folder, a device, a pipe
  TooLarge,    // more than the caller's cap
  Failed,      // reading failed part way, or memory ran out
};

// Reads the regular file at path into out (replacing what it held): at most
// maxBytes, which each caller sets for what it reads. A file that shrinks
// while it is read is kept as it was read. The fault table's ReadFile entry
// makes it fail with Failed.
QUIB_CORE_SUPPORT FileRead ReadWholeFile(const std::string& path, std::size_t maxBytes,
                                         std::vector<unsigned char>& out);

}  // namespace quibcore
