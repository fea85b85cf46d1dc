// The status codes quibhost reports, by name and in words: the platform
// headers' lists of codes, and one name of quibhost's own.
#include "hresult_names.h"

#include <cstdio>

#include "platform/activation.h"
#include "platform/automation.h"
#include "platform/errors.h"
#include "wide.h"

namespace quibhost {

namespace {

struct Entry {
  HRESULT code;
  const char* name;
  const char* words;
};

#define QUIB_HOST_STATUS_ENTRY(name, value, words) {name, #name, words},
constexpr Entry kCodes[] = {
    QUIB_STATUS_CODES(QUIB_HOST_STATUS_ENTRY)
    QUIB_ACTIVATION_STATUS_CODES(QUIB_HOST_STATUS_ENTRY)
    QUIB_TYPELIB_STATUS_CODES(QUIB_HOST_STATUS_ENTRY)
    // The platform error's HRESULT, better known by a name of its own.
    {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "E_ACCESSDENIED", "access denied"},
};
#undef QUIB_HOST_STATUS_ENTRY

const Entry* Find(HRESULT hr) {
  for (const Entry& e : kCodes)
    if (e.code == hr) return &e;
  return nullptr;
}

}  // namespace

std::string DescribeHresult(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
  const Entry* e = Find(hr);
  if (e) return std::string(hex) + " " + e->name + " (" + e->words + ")";
  if ((static_cast<unsigned>(hr) & 0xFFFF0000u) == 0x80070000u) {
    // A platform error code as an HRESULT.
    const DWORD code = static_cast<unsigned>(hr) & 0xFFFFu;
    const std::string name = PlatformErrorName(code);
    return std::string(hex) + (name.empty() ? "" : " HRESULT_FROM_WIN32(" + name + ")") + " (" +
           PlatformErrorText(code) + ")";
  }
  return std::string(hex) + (FAILED(hr) ? " (failure)" : " (success)");
}

std::string HresultWords(HRESULT hr) {
  const Entry* e = Find(hr);
  if (e) return std::string(e->name) + ", " + e->words;
  std::string full = DescribeHresult(hr);  // "0x... (words)"
  return full.substr(full.find('(') + 1, full.size() - full.find('(') - 2);
}

}  // namespace quibhost
