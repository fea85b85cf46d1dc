// The ".reg" text format: reading and writing its lines, apart from the
// registry they describe.
//
// The text is UTF-8. Sections are "[ROOT\path]" ("[-ROOT\path]" deletes a
// tree on import); "@" is the default value; strings are quoted with \\ and
// \" escaped; dword:XXXXXXXX; hex:bb,bb,... for binary and hex(N): for other
// types; a value "=-" is deleted on import. docs/registry.md gives the escapes
// that carry any name and value the registry can hold.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace quibhost::regtext {

// The first line of every file.
constexpr const char* kHeader = "Windows Registry Editor Version 5.00";
// The longest logical line read: 1 MiB of data as hex, and room to spare.
constexpr std::size_t kMaxLineBytes = 8u << 20;

struct Root {
  const char* name;
  const char* shortName;
  HKEY key;
};
constexpr Root kRoots[] = {
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", "HKU", HKEY_USERS},
};

// Splits "ROOT\a\b" into its root and the path below it; false when the text
// does not start with a root's long or short name.
bool SplitKey(const std::string& text, const Root** root, std::string* path);

// A key name as it goes into a section's path (%HHHH escapes).
std::string PathName(const std::u16string& name);
// The names of a key path: split at '\\', then each name's escapes undone.
// False when a name is empty.
bool PathNames(const std::string& path, std::vector<std::u16string>* names);

// One value line, "name=data", of a value the registry holds.
std::string ValueLine(const std::u16string& name, DWORD type, const std::vector<BYTE>& data);

// What a value line asks for.
struct ValueChange {
  std::u16string name;       // empty: the default value
  bool remove = false;       // "=-"
  DWORD type = REG_NONE;
  std::vector<BYTE> data;    // REG_SZ text with its terminator
};
// Reads a value line; an error text, empty on success.
std::string ParseValueLine(const std::string& line, ValueChange* change);

// A section line, "[KEY]" or "[-KEY]".
struct Section {
  bool remove = false;
  std::string name;  // KEY as written
};
// Reads a section line (one that starts with '['); an error text, empty on success.
std::string ParseSectionLine(const std::string& line, Section* section);

// The logical lines of a file: physical lines joined where one ends in '\'.
class LineReader {
 public:
  explicit LineReader(std::FILE* file) : file_(file) {}

  enum class Result { Line, End, TooLong, EndsInContinuation, ReadError };

  // The next logical line, without its line end and trailing blanks; number
  // is the line number of its first physical line.
  Result Next(std::string* line, std::size_t* number);

 private:
  std::FILE* file_;
  std::size_t next_ = 1;
};

}  // namespace quibhost::regtext
