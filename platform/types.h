// Basic types, status codes and GUIDs of the platform, as the system uses them.
//
// The device is a 32-bit platform: handles, WPARAM/LPARAM and cookies are 32-bit
// values there. This build keeps them 32-bit on every target (see docs/abi.md);
// only pointers widen on a 64-bit build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Declares a routine that a platform library exports with C linkage.
#define QUIB_PLATFORM_API extern "C" __attribute__((visibility("default")))

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using INT = std::int32_t;
using UINT = std::uint32_t;
using SHORT = std::int16_t;
using USHORT = std::uint16_t;
using BOOL = std::int32_t;
using LCID = std::uint32_t;
using HRESULT = std::int32_t;

using WCHAR = char16_t;  // wide characters are 16-bit on the platform
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using OLECHAR = WCHAR;
using LPOLESTR = WCHAR*;
using BSTR = WCHAR*;  // counted wide string of the automation runtime

using HWND = std::uint32_t;  // 32-bit window handle; 0 is none
using WPARAM = std::uint32_t;
using LPARAM = std::int32_t;
using LRESULT = std::int32_t;

struct ModuleRecord;  // opaque: owned by the platform loader
using HMODULE = ModuleRecord*;
using HINSTANCE = HMODULE;
using HANDLE = void*;
using FARPROC = void (*)();

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Status codes, each written once in a list of {name, value, words} that
// defines the constants and from which the host names codes. Negative values
// are failures.
#define QUIB_STATUS_CODE_CONSTANT(name, value, words) constexpr HRESULT name = static_cast<HRESULT>(value);
#define QUIB_DEFINE_STATUS_CODES(list) list(QUIB_STATUS_CODE_CONSTANT)
#define QUIB_STATUS_CODES(X) \
  X(S_OK, 0x00000000, "success") \
  X(S_FALSE, 0x00000001, "success, nothing done") \
  X(E_NOTIMPL, 0x80004001, "not implemented") \
  X(E_NOINTERFACE, 0x80004002, "interface not supported") \
  X(E_POINTER, 0x80004003, "missing pointer") \
  X(E_FAIL, 0x80004005, "unspecified failure") \
  X(E_UNEXPECTED, 0x8000FFFF, "unexpected failure") \
  X(E_OUTOFMEMORY, 0x8007000E, "out of memory") \
  X(E_INVALIDARG, 0x80070057, "invalid argument") \
  X(DISP_E_UNKNOWNINTERFACE, 0x80020001, "unknown interface") \
  X(DISP_E_MEMBERNOTFOUND, 0x80020003, "member not found") \
  X(DISP_E_PARAMNOTFOUND, 0x80020004, "parameter not found") \
  X(DISP_E_TYPEMISMATCH, 0x80020005, "argument type mismatch") \
  X(DISP_E_UNKNOWNNAME, 0x80020006, "unknown name") \
  X(DISP_E_NONAMEDARGS, 0x80020007, "named arguments not supported") \
  X(DISP_E_BADVARTYPE, 0x80020008, "bad variant type") \
  X(DISP_E_EXCEPTION, 0x80020009, "exception raised by the call") \
  X(DISP_E_OVERFLOW, 0x8002000A, "argument out of range") \
  X(DISP_E_BADINDEX, 0x8002000B, "bad index") \
  X(DISP_E_BADPARAMCOUNT, 0x8002000E, "wrong number of arguments") \
  X(DISP_E_PARAMNOTOPTIONAL, 0x8002000F, "argument missing") \
  X(TYPE_E_ELEMENTNOTFOUND, 0x8002802B, "element not found in the type library") \
  X(TYPE_E_LIBNOTREGISTERED, 0x8002801D, "type library not registered") \
  X(TYPE_E_CANTLOADLIBRARY, 0x80029C4A, "type library cannot be loaded") \
  X(TYPE_E_INVALIDSTATE, 0x80028029, "type library in an invalid state") \
  X(CLASS_E_NOAGGREGATION, 0x80040110, "class cannot be aggregated") \
  X(CLASS_E_CLASSNOTAVAILABLE, 0x80040111, "class not available from this library") \
  X(REGDB_E_CLASSNOTREG, 0x80040154, "class not registered") \
  X(CONNECT_E_NOCONNECTION, 0x80040200, "no such connection") \
  X(CONNECT_E_ADVISELIMIT, 0x80040201, "no more connections possible") \
  X(CONNECT_E_CANNOTCONNECT, 0x80040202, "sink does not implement the event interface")
QUIB_DEFINE_STATUS_CODES(QUIB_STATUS_CODES)

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// A platform error code as an HRESULT: 0x80070000 with the low 16 bits of a
// positive code; 0 and below are used unchanged.
constexpr HRESULT HRESULT_FROM_WIN32(long code) {
  return code <= 0 ? static_cast<HRESULT>(code)
                   : static_cast<HRESULT>((static_cast<std::uint32_t>(code) & 0xFFFFu) | 0x80070000u);
}

// GUID: 16 bytes, always compared in all 16.
struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);
using IID = GUID;
using CLSID = GUID;
using REFIID = const IID&;
using REFCLSID = const CLSID&;
using REFGUID = const GUID&;

inline bool IsEqualGUID(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(const GUID& a, const GUID& b) { return IsEqualGUID(a, b); }

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr GUID IID_NULL = GUID_NULL;
