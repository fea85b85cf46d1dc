// The client side of the object model: program identifiers, class objects and
// instances of in-process servers found through the registry.
#pragma once

#include "platform/objectmodel.h"

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// Status codes of finding and loading classes: name, value, words.
#define QUIB_ACTIVATION_STATUS_CODES(X) \
  X(CO_E_CLASSSTRING, 0x800401F3, "invalid class string or program identifier") \
  X(CO_E_DLLNOTFOUND, 0x800401F8, "server library not found") \
  X(CO_E_ERRORINDLL, 0x800401F9, "server library lacks an entry point") \
  X(REGDB_E_READREGDB, 0x80040150, "registry cannot be read") \
  X(REGDB_E_KEYMISSING, 0x80040152, "registry key missing") \
  X(REGDB_E_IIDNOTREG, 0x80040155, "interface not registered")
QUIB_DEFINE_STATUS_CODES(QUIB_ACTIVATION_STATUS_CODES)

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" <-> GUID. The text form needs 39
// characters with its terminator; StringFromGUID2 returns that count, or 0
// when the buffer is smaller.
QUIB_PLATFORM_API HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid);
QUIB_PLATFORM_API int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int capacity);

// A program identifier's class: HKCR\<progid>\CLSID, following CurVer when the
// identifier has one. A braced GUID string is accepted as its own class.
QUIB_PLATFORM_API HRESULT CLSIDFromProgID(LPCWSTR progId, CLSID* clsid);

// Loads the server named by HKCR\CLSID\{clsid}\InprocServer32 through the
// loader and asks its DllGetClassObject. The library stays loaded until
// CoFreeUnusedLibraries finds that it answers S_OK to DllCanUnloadNow.
QUIB_PLATFORM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** out);
QUIB_PLATFORM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
QUIB_PLATFORM_API void CoFreeUnusedLibraries();
