// The compiled type-library format (docs/typelib-format.md): layout constants
// and the types a library may describe, shared by the compiler, the loader and
// the IDL printer; little-endian field access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/automation.h"
#include "quibcore/little_endian.h"

namespace tlbformat {

constexpr unsigned char kMagic[4] = {'Q', 'T', 'L', 'B'};
constexpr std::uint16_t kVersionMajor = 1;
constexpr std::uint16_t kVersionMinor = 0;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;        // no string, no base type
constexpr std::uint32_t kExternalRef = 0x80000000u;  // type reference into the external table

enum Section : std::uint32_t {
  kLibrary,    // exactly one record
  kNames,      // distinct names, unique ignoring case
  kStrings,    // help strings and file names
  kText,       // UTF-16LE characters; its count is a byte size
  kImports,
  kExternals,  // types of imported libraries, by GUID
  kTypes,
  kFunctions,
  kParams,
  kImpls,
  kSectionCount
};

// Record sizes, per section (the text section counts bytes).
constexpr std::uint32_t kRecordSize[kSectionCount] = {44, 8, 8, 1, 24, 20, 60, 40, 12, 8};

constexpr std::uint32_t kHeaderSize = 16 + 8 * kSectionCount;

// Field offsets inside the records.
namespace header {
constexpr std::size_t kMagic = 0, kMajor = 4, kMinor = 6, kFileSize = 8, kSections = 12, kDirectory = 16;
}
namespace library {
constexpr std::size_t kGuid = 0, kMajor = 16, kMinor = 18, kLcid = 20, kSysKind = 24, kFlags = 26, kName = 28,
                      kHelp = 32, kHelpContext = 36, kHelpFile = 40;
}
namespace text {  // names and strings
constexpr std::size_t kOffset = 0, kLength = 4;
}
namespace import {
constexpr std::size_t kGuid = 0, kMajor = 16, kMinor = 18, kFile = 20;
}
namespace external {
constexpr std::size_t kImport = 0, kGuid = 4;
}
namespace type {
constexpr std::size_t kName = 0, kHelp = 4, kGuid = 8, kKind = 24, kFlags = 26, kMajor = 28, kMinor = 30,
                      kHelpContext = 32, kFirstFunc = 36, kFuncCount = 40, kFirstImpl = 44, kImplCount = 48,
                      kBase = 52, kSlots = 56;
}
namespace function {
constexpr std::size_t kId = 0, kName = 4, kHelp = 8, kHelpContext = 12, kInvokeKind = 16, kFuncKind = 18,
                      kCallConv = 20, kFlags = 22, kSlot = 24, kFirstParam = 28, kParamCount = 32, kReturnVt = 36,
                      kReturnDepth = 38;
}
namespace param {
constexpr std::size_t kName = 0, kFlags = 4, kVt = 8, kDepth = 10;
}
namespace impl {
constexpr std::size_t kRef = 0, kFlags = 4;
}

// Limits the loader enforces.
constexpr std::uint32_t kMaxParams = 32;
constexpr std::uint16_t kMaxPointerDepth = 3;
constexpr std::uint32_t kMaxNameLength = 255;
constexpr std::uint32_t kMaxSlots = 4096;       // operation-table slots of a type, inherited ones included
constexpr std::uint32_t kMaxFunctions = 0xFFFF;  // functions of one type
constexpr std::uint32_t kMaxTypes = 0xFFFF;
constexpr std::uint32_t kMaxImpls = 0xFFFF;      // interfaces of one coclass

using quibcore::GetLe16;
using quibcore::GetLe32;
using quibcore::PutLe16;
using quibcore::PutLe32;

// The types of parameters and returns, by the name the compiler reads and the
// printer writes. An object type is written with one pointer level more than
// it is stored with: "IDispatch*" is VT_DISPATCH at depth 0.
struct TypeName {
  std::string_view name;
  VARTYPE vt;
  bool object = false;
};
inline constexpr TypeName kTypeNames[] = {
    {"short", VT_I2},
    {"long", VT_I4},
    {"float", VT_R4},
    {"double", VT_R8},
    {"BSTR", VT_BSTR},
    {"IDispatch", VT_DISPATCH, true},
    {"SCODE", VT_ERROR},
    {"VARIANT_BOOL", VT_BOOL},
    {"VARIANT", VT_VARIANT},
    {"IUnknown", VT_UNKNOWN, true},
    {"char", VT_I1},
    {"unsigned char", VT_UI1},
    {"unsigned short", VT_UI2},
    {"unsigned long", VT_UI4},
    {"int", VT_INT},
    {"unsigned int", VT_UINT},
    {"void", VT_VOID},
    {"HRESULT", VT_HRESULT},
};

inline const TypeName* FindType(VARTYPE vt) {
  for (const TypeName& t : kTypeNames)
    if (t.vt == vt) return &t;
  return nullptr;
}
inline const TypeName* FindType(std::string_view name) {
  for (const TypeName& t : kTypeNames)
    if (t.name == name) return &t;
  return nullptr;
}

// Whether a parameter, or a return, may be of type vt at depth pointer levels:
// HRESULT only as a return, void only as a return or through a pointer.
inline bool TypeAllowed(VARTYPE vt, std::uint16_t depth, bool isReturn) {
  if (depth > kMaxPointerDepth || !FindType(vt)) return false;
  if (vt == VT_HRESULT) return isReturn && depth == 0;
  if (vt == VT_VOID) return isReturn ? depth == 0 : depth > 0;
  return true;
}

// A GUID as stored: Data1, Data2, Data3 little-endian, then the 8 bytes.
inline GUID GetGuid(const unsigned char* p) {
  GUID g;
  g.Data1 = GetLe32(p);
  g.Data2 = GetLe16(p + 4);
  g.Data3 = GetLe16(p + 6);
  for (int i = 0; i < 8; ++i) g.Data4[i] = p[8 + i];
  return g;
}
inline void PutGuid(unsigned char* p, const GUID& g) {
  PutLe32(p, g.Data1);
  PutLe16(p + 4, g.Data2);
  PutLe16(p + 6, g.Data3);
  for (int i = 0; i < 8; ++i) p[8 + i] = g.Data4[i];
}

}  // namespace tlbformat
