// Text conversions and error words for the host.
#include "wide.h"

#include "platform/errors.h"
#include "quibcore/utf.h"

namespace quibhost {

// All conversions are UTF-8 to UTF-16 and back, delegated to quibcore.
std::u16string Wide(const std::string& text) { return quibcore::FromUtf8(text); }

std::string Narrow(const WCHAR* text, std::size_t length) { return quibcore::ToUtf8(text, length); }

std::string Narrow(const WCHAR* text) { return quibcore::ToUtf8(text); }

namespace {

struct PlatformError {
  LONG code;
  const char* name;
  const char* words;
};

// Each table entry takes the code from the entry's name, the quoted name as text, and the words.
// The value argument is not used.
#define QUIB_HOST_ERROR_ENTRY(name, value, words) {name, #name, words},
constexpr PlatformError kPlatformErrors[] = {QUIB_PLATFORM_ERRORS(QUIB_HOST_ERROR_ENTRY)};
#undef QUIB_HOST_ERROR_ENTRY

// Linear search; the first entry with a matching code wins.
const PlatformError* FindPlatformError(DWORD code) {
  for (const PlatformError& e : kPlatformErrors)
    if (static_cast<DWORD>(e.code) == code) return &e;
  return nullptr;
}

}  // namespace

const char* PlatformErrorName(DWORD code) {
  const PlatformError* e = FindPlatformError(code);
  // An unlisted code gives an empty name.
  return e ? e->name : "";
}

std::string PlatformErrorText(DWORD code) {
  const PlatformError* e = FindPlatformError(code);
  // Gives the entry's words, or "platform error" for an unlisted code, followed by the decimal
  // code in parentheses.
  return std::string(e ? e->words : "platform error") + " (" + std::to_string(code) + ")";
}

}  // namespace quibhost
