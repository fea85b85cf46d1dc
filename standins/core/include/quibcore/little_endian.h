// Little-endian fields of the binary formats (type libraries, the resource
// section, WAVE files), read and written a byte at a time so that the host's
// own byte order and alignment never matter.
#pragma once

#include <cstdint>

namespace quibcore {

inline std::uint16_t GetLe16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

inline std::uint32_t GetLe32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline void PutLe16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

inline void PutLe32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Appends to a container of bytes (std::string, std::vector<unsigned char>).
template <class Bytes>
void AppendLe16(Bytes& out, std::uint16_t v) {
  unsigned char b[2];
  PutLe16(b, v);
  out.insert(out.end(), b, b + 2);
}

template <class Bytes>
void AppendLe32(Bytes& out, std::uint32_t v) {
  unsigned char b[4];
  PutLe32(b, v);
  out.insert(out.end(), b, b + 4);
}

}  // namespace quibcore
