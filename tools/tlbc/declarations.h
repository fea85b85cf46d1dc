// What the parser reads from interface definition source and the emitter
// writes into a type library: the declarations, and the failure either throws.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lexer.h"
#include "platform/automation.h"

namespace tlbc {

// A fault in the source, where it is.
struct Failure {
  std::string message;
  Location at;
};

struct Common {  // what libraries, interfaces and coclasses share
  std::string name;
  Location at;
  std::optional<GUID> guid;
  std::optional<std::string> help;
  std::uint16_t major = 0, minor = 0;
};

struct Param {
  std::string name;
  std::uint16_t vt = 0, depth = 0, flags = 0;
  Location at;
};

struct Method {
  std::string name;
  Location at;
  std::optional<std::int32_t> id;
  std::uint16_t invokeKind = INVOKE_FUNC;
  std::optional<std::string> help;
  std::uint16_t returnVt = VT_HRESULT;
  std::vector<Param> params;
};

struct Interface : Common {
  bool dispinterface = false, dual = false, oleautomation = false;
  std::string base;
  Location baseAt;
  std::vector<Method> methods;
};

struct CoclassRef {
  std::string name;
  bool dispinterface = false;
  std::uint16_t flags = 0;
  Location at;
};

struct Coclass : Common {
  std::vector<CoclassRef> impls;
};

struct LibraryDecl : Common {
  std::vector<std::pair<std::string, Location>> imports;
  std::vector<std::pair<std::string, Location>> members;  // types named inside, in order
  bool present = false;
};

// Everything the source declares, inside the library block or outside it.
struct Declarations {
  LibraryDecl library;
  std::map<std::string, Interface> interfaces;
  std::map<std::string, Coclass> coclasses;
};

// ASCII letters folded to lower case: names compare without regard to case.
inline std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

}  // namespace tlbc
