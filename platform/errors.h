// The thread's last error code and the platform error codes the system meets.
#pragma once

#include "platform/types.h"

// Each code once, in a list of {name, value, words} that defines the
// constants and from which the host names codes.
#define QUIB_PLATFORM_ERRORS(X) \
  X(ERROR_SUCCESS, 0, "success") \
  X(ERROR_INVALID_FUNCTION, 1, "not a function for this state") \
  X(ERROR_FILE_NOT_FOUND, 2, "not found") \
  X(ERROR_PATH_NOT_FOUND, 3, "path not found") \
  X(ERROR_ACCESS_DENIED, 5, "access denied") \
  X(ERROR_INVALID_HANDLE, 6, "invalid handle") \
  X(ERROR_NOT_ENOUGH_MEMORY, 8, "out of memory") \
  X(ERROR_BAD_FORMAT, 11, "bad format") \
  X(ERROR_NOT_READY, 21, "the device is not ready") \
  X(ERROR_OUTOFMEMORY, 14, "out of memory") \
  X(ERROR_INVALID_PARAMETER, 87, "invalid parameter") \
  X(ERROR_INSUFFICIENT_BUFFER, 122, "buffer too small") \
  X(ERROR_MOD_NOT_FOUND, 126, "no such library") \
  X(ERROR_PROC_NOT_FOUND, 127, "no such routine") \
  X(ERROR_BAD_EXE_FORMAT, 193, "not a loadable library") \
  X(ERROR_FILENAME_EXCED_RANGE, 206, "file name too long") \
  X(ERROR_MORE_DATA, 234, "more data") \
  X(ERROR_NO_MORE_ITEMS, 259, "no more items") \
  X(ERROR_INVALID_WINDOW_HANDLE, 1400, "invalid window handle") \
  X(ERROR_INVALID_THREAD_ID, 1444, "invalid thread id") \
  X(ERROR_NOT_ENOUGH_QUOTA, 1816, "not enough quota") \
  X(ERROR_RESOURCE_DATA_NOT_FOUND, 1812, "resource data not found") \
  X(ERROR_RESOURCE_TYPE_NOT_FOUND, 1813, "resource type not found") \
  X(ERROR_RESOURCE_NAME_NOT_FOUND, 1814, "resource not found") \
  X(ERROR_RESOURCE_LANG_NOT_FOUND, 1815, "resource language not found") \
  X(ERROR_BADDB, 1009, "the registry file is damaged or not a registry") \
  X(ERROR_BADKEY, 1010, "bad registry key") \
  X(ERROR_CANTOPEN, 1011, "the registry cannot be opened") \
  X(ERROR_CANTREAD, 1012, "the registry cannot be read") \
  X(ERROR_CANTWRITE, 1013, "the registry cannot be written") \
  X(ERROR_KEY_DELETED, 1018, "the registry key was deleted") \
  X(ERROR_INVALID_FLAGS, 1004, "invalid flags") \
  X(ERROR_NO_UNICODE_TRANSLATION, 1113, "text with no translation in the code page")
// Turns one row into a constexpr LONG and drops the words column, which only the host's naming
// code reads.
#define QUIB_PLATFORM_ERROR_CONSTANT(name, value, words) constexpr LONG name = value;
// Defines every code in the list as a global constant. A name listed twice would be a redefinition
// and fail to compile, but values are not checked for repeats. The list's order, which is not by
// value, affects nothing here. Rows with distinct values can share words, as 8 and 14 both read
// "out of memory", so only the name tells such codes apart.
QUIB_PLATFORM_ERRORS(QUIB_PLATFORM_ERROR_CONSTANT)

QUIB_PLATFORM_API DWORD GetLastError();
// Sets the calling thread's last error code, which GetLastError then returns; ERROR_SUCCESS (0)
// stands for no error.
QUIB_PLATFORM_API void SetLastError(DWORD code);
