// Code-page conversion: multibyte text to wide characters.
#pragma once

#include "platform/types.h"

constexpr UINT CP_ACP = 0;  // the default "ANSI" code page: UTF-8 on this platform
constexpr UINT CP_UTF8 = 65001;
// MultiByteToWideChar flag: fail with ERROR_NO_UNICODE_TRANSLATION on an
// invalid sequence instead of writing U+FFFD for it.
constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

// Converts multibyte text to wide characters; a byteCount of -1 includes the
// terminating NUL. With wideCapacity 0 it returns the characters needed.
QUIB_PLATFORM_API int MultiByteToWideChar(UINT codePage, DWORD flags, const char* text, int byteCount, LPWSTR wide,
                                          int wideCapacity);
