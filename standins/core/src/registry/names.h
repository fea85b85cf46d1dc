// Registry names: folding for case-insensitive comparison, the stored forms,
// subkey paths, and the failure that the registry's layers throw.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace quibcore::registry {

constexpr std::size_t kMaxKeyNameLength = 255;

// Internal failure carrying the platform error code to return.
struct Failure {
  Failure(LONG c, bool t = false, std::string r = {}) : code(c), transient(t), reason(std::move(r)) {}
  LONG code;
  bool transient = false;  // another connection's lock: worth another try
  std::string reason;      // in words, for LastRegistryError
};

using Name = std::u16string;

// Upper case for the letters whose case the registry ignores: ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic. Everything else compares as it is.
char16_t FoldUnit(char16_t c);
// Stored name: UTF-16 little-endian bytes, exactly as given.
std::string NameBytes(const Name& name);
Name NameFromBytes(const void* data, int size);
// Comparison key: folded UTF-16 big-endian, so byte order is code-unit order.
std::string FoldBytes(const Name& name);
// A copy of text (empty for null); tooLong, and empty, when it holds more
// than limit characters.
Name CopyBounded(LPCWSTR text, std::size_t limit, bool& tooLong);
// Splits a subkey path at backslashes. Empty components and components of
// more than 255 characters are refused (Failure), never cut.
std::vector<Name> SplitPath(LPCWSTR path);

}  // namespace quibcore::registry
