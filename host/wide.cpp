// Text conversions and error words for the host.
#include "wide.h"

#include "platform/errors.h"
#include "quibcore/utf.h"

namespace quibhost {

std::u16string Wide(const std::string& text) { return quibcore::FromUtf8(text); }

std::string Narrow(const WCHAR* text, std::size_t length) { return quibcore::ToUtf8(text, length); }

std::string Narrow(const WCHAR* text) { return quibcore::ToUtf8(text); }

namespace {

struct PlatformError {
  LONG code;
  const char* name;
  const char* words;
};

// Every code of platform/errors.h.
constexpr PlatformError kPlatformErrors[] = {
    {ERROR_SUCCESS, "ERROR_SUCCESS", "success"},
    {ERROR_INVALID_FUNCTION, "ERROR_INVALID_FUNCTION", "not a function for this state"},
    {ERROR_FILE_NOT_FOUND, "ERROR_FILE_NOT_FOUND", "not found"},
    {ERROR_PATH_NOT_FOUND, "ERROR_PATH_NOT_FOUND", "path not found"},
    {ERROR_ACCESS_DENIED, "ERROR_ACCESS_DENIED", "access denied"},
    {ERROR_INVALID_HANDLE, "ERROR_INVALID_HANDLE", "invalid handle"},
    {ERROR_NOT_ENOUGH_MEMORY, "ERROR_NOT_ENOUGH_MEMORY", "out of memory"},
    {ERROR_BAD_FORMAT, "ERROR_BAD_FORMAT", "bad format"},
    {ERROR_OUTOFMEMORY, "ERROR_OUTOFMEMORY", "out of memory"},
    {ERROR_NOT_READY, "ERROR_NOT_READY", "the device is not ready"},
    {ERROR_INVALID_PARAMETER, "ERROR_INVALID_PARAMETER", "invalid parameter"},
    {ERROR_INSUFFICIENT_BUFFER, "ERROR_INSUFFICIENT_BUFFER", "buffer too small"},
    {ERROR_MOD_NOT_FOUND, "ERROR_MOD_NOT_FOUND", "no such library"},
    {ERROR_PROC_NOT_FOUND, "ERROR_PROC_NOT_FOUND", "no such routine"},
    {ERROR_BAD_EXE_FORMAT, "ERROR_BAD_EXE_FORMAT", "not a loadable library"},
    {ERROR_FILENAME_EXCED_RANGE, "ERROR_FILENAME_EXCED_RANGE", "file name too long"},
    {ERROR_MORE_DATA, "ERROR_MORE_DATA", "more data"},
    {ERROR_NO_MORE_ITEMS, "ERROR_NO_MORE_ITEMS", "no more items"},
    {ERROR_INVALID_FLAGS, "ERROR_INVALID_FLAGS", "invalid flags"},
    {ERROR_BADDB, "ERROR_BADDB", "the registry file is damaged or not a registry"},
    {ERROR_BADKEY, "ERROR_BADKEY", "bad registry key"},
    {ERROR_CANTOPEN, "ERROR_CANTOPEN", "the registry cannot be opened"},
    {ERROR_CANTREAD, "ERROR_CANTREAD", "the registry cannot be read"},
    {ERROR_CANTWRITE, "ERROR_CANTWRITE", "the registry cannot be written"},
    {ERROR_KEY_DELETED, "ERROR_KEY_DELETED", "the registry key was deleted"},
    {ERROR_NO_UNICODE_TRANSLATION, "ERROR_NO_UNICODE_TRANSLATION", "text with no translation in the code page"},
    {ERROR_INVALID_WINDOW_HANDLE, "ERROR_INVALID_WINDOW_HANDLE", "invalid window handle"},
    {ERROR_INVALID_THREAD_ID, "ERROR_INVALID_THREAD_ID", "invalid thread id"},
    {ERROR_RESOURCE_DATA_NOT_FOUND, "ERROR_RESOURCE_DATA_NOT_FOUND", "resource data not found"},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, "ERROR_RESOURCE_TYPE_NOT_FOUND", "resource type not found"},
    {ERROR_RESOURCE_NAME_NOT_FOUND, "ERROR_RESOURCE_NAME_NOT_FOUND", "resource not found"},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "ERROR_RESOURCE_LANG_NOT_FOUND", "resource language not found"},
    {ERROR_NOT_ENOUGH_QUOTA, "ERROR_NOT_ENOUGH_QUOTA", "not enough quota"},
};

const PlatformError* FindPlatformError(DWORD code) {
  for (const PlatformError& e : kPlatformErrors)
    if (static_cast<DWORD>(e.code) == code) return &e;
  return nullptr;
}

}  // namespace

const char* PlatformErrorName(DWORD code) {
  const PlatformError* e = FindPlatformError(code);
  return e ? e->name : "";
}

std::string PlatformErrorText(DWORD code) {
  const PlatformError* e = FindPlatformError(code);
  return std::string(e ? e->words : "platform error") + " (" + std::to_string(code) + ")";
}

}  // namespace quibhost
