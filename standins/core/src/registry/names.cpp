// Registry names: folding, the stored forms, subkey paths.
#include "names.h"

#include "platform/errors.h"

namespace quibcore::registry {

char16_t FoldUnit(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  // Latin-1 lower case sits 32 above its upper case, 0xF7 excepted; 0xFF folds outside the block
  // to 0x178.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  if (c == 0xFF) return 0x178;
  // In these ranges upper case is even and lower case odd, so clearing bit 0 folds: 0x101 gives
  // 0x100.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return static_cast<char16_t>(c & ~1u);
  // Here the pairing is shifted: upper case is odd, so an even unit steps down one, 0x13A to
  // 0x139, and odd units stay.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
    return (c & 1u) ? c : static_cast<char16_t>(c - 1);
  if (c == 0x3C2) return 0x3A3;
  if ((c >= 0x3B1 && c <= 0x3C1) || (c >= 0x3C3 && c <= 0x3CB)) return static_cast<char16_t>(c - 32);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 32);
  // This Cyrillic block folds 80 down, onto 0x400–0x40F.
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 80);
  return c;
}

// Low byte first: u"A" becomes the two bytes 0x41 0x00.
std::string NameBytes(const Name& name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (char16_t c : name) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

Name NameFromBytes(const void* data, int size) {
  const auto* b = static_cast<const unsigned char*>(data);
  Name out;
  // A trailing odd byte is dropped, since a unit needs both its bytes.
  for (int i = 0; i + 1 < size; i += 2) out += static_cast<char16_t>(b[i] | (b[i + 1] << 8));
  return out;
}

// High byte first so that comparing bytes orders by code unit: 0x00FF (00 FF) sorts before 0x0100
// (01 00), which low-byte-first order would reverse.
std::string FoldBytes(const Name& name) {
  std::string out;
  out.reserve(name.size() * 2);
  for (char16_t c : name) {
    char16_t f = FoldUnit(c);
    out += static_cast<char>(f >> 8);
    out += static_cast<char>(f & 0xFF);
  }
  return out;
}

Name CopyBounded(LPCWSTR text, std::size_t limit, bool& tooLong) {
  Name out;
  tooLong = false;
  if (!text) return out;
  std::size_t n = 0;
  // Counting stops at limit + 1 characters, so a longer text is not scanned to its end: with limit
  // 3, "abcd" stops at n = 4 and returns empty with tooLong set.
  while (text[n]) {
    if (++n > limit) {
      tooLong = true;
      return out;
    }
  }
  out.assign(text, n);
  return out;
}

std::vector<Name> SplitPath(LPCWSTR path) {
  std::vector<Name> parts;
  // Null or empty paths give no components; "A\B" gives A and B.
  if (!path || !*path) return parts;
  Name part;
  for (LPCWSTR p = path;; ++p) {
    if (*p == u'\\' || *p == 0) {
      // Reached for a leading, doubled or trailing backslash, since each closes an empty
      // component.
      if (part.empty()) throw Failure{ERROR_INVALID_PARAMETER};
      parts.push_back(part);
      part.clear();
      if (*p == 0) break;
    } else {
      // Refused as the 256th character of a component arrives.
      if (part.size() == kMaxKeyNameLength) throw Failure{ERROR_INVALID_PARAMETER};
      part += *p;
    }
  }
  return parts;
}

}  // namespace quibcore::registry
