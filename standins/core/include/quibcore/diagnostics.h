// Failures of the registry file and the loader in words, kept by the core
// stand-in so that a host can say what failed, where and why after a service
// returned only a result code. The system never includes it.
#pragma once

#include <string>

#include "quibcore/utf.h"

namespace quibcore {

// The latest registry failure since ClearRegistryError: the platform error
// code and a sentence naming the file, the key where one was involved and the
// reason ("cannot write the registry /a/registry.db at HKEY_CLASSES_ROOT\x:
// attempt to write a readonly database (Permission denied)"). A failure of
// the file itself (opening, reading, writing, a damaged file) is not replaced
// by a later failure of another kind.
struct RegistryError {
  long code = 0;
  std::string text;
  explicit operator bool() const { return code != 0; }
};
QUIB_CORE_SUPPORT RegistryError LastRegistryError();
QUIB_CORE_SUPPORT void ClearRegistryError();
// True for the codes of a file that cannot be opened, read or written.
QUIB_CORE_SUPPORT bool IsRegistryFileError(long code);

// From the next registry call on, the process opens the registry file for
// reading only: a missing file (or folder) is reported, never created.
QUIB_CORE_SUPPORT void OpenRegistryReadOnly();

// Why the latest LoadLibraryW of this thread failed, in the dynamic loader's
// own words; empty after a load that succeeded.
QUIB_CORE_SUPPORT std::string LastLoadError();

}  // namespace quibcore
