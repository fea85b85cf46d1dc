// The registry's failures in words: the latest failure with the file, the key
// and the reason, kept for LastRegistryError, and the thread's last error.
#pragma once

#include <mutex>
#include <string>

#include "quibcore/diagnostics.h"
#include "handles.h"

namespace quibcore::registry {

// The codes of a file that cannot be opened, read or written (or memory).
bool IsFileCode(LONG code);

// Where a failure happened: a key (a handle and a subkey path below it) and,
// for the value routines, a value of it.
struct Where {
  HKEY key = 0;
  LPCWSTR subKey = nullptr;
  bool isValue = false;
  LPCWSTR value = nullptr;
};

// Keeps the failure in words. Called with the registry's lock held.
void Record(Registry& r, LONG code, const Where& where);

// Sets the thread's last error; failures at a key other than "not there" are
// kept in words too. Called with the registry's lock held when where names a key.
LONG Fail(LONG code, const Where& where = {});

RegistryError LastError();
void ClearLastError();

}  // namespace quibcore::registry
