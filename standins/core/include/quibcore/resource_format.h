// The resource section (docs/resources.md): its layout, written by the
// resource compiler (tools/rescomp) and read by the resource services.
// All numbers little-endian (quibcore/little_endian.h); offsets count from the
// start of the section.
#pragma once

#include <cstddef>
#include <cstdint>

namespace rsrcformat {

constexpr char kSectionName[] = ".quibrsrc";
constexpr unsigned char kMagic[4] = {'Q', 'R', 'S', 'C'};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kHeaderSize = 16;  // the entry table follows it
constexpr std::size_t kEntrySize = 24;
constexpr std::size_t kAlignment = 8;    // of the section, of the names' end and of each entry's data

// Field offsets of the header.
namespace header {
constexpr std::size_t kMagic = 0, kVersion = 4, kHeaderSize = 6, kCount = 8, kTotalSize = 12;
}
// Field offsets of an entry. A numeric type has type name length 0; a type
// name is UTF-16LE, followed by a NUL that its length does not count.
namespace entry {
constexpr std::size_t kTypeNameLength = 0, kTypeId = 2, kId = 4, kLanguage = 6, kTypeNameOffset = 8,
                      kDataOffset = 12, kDataSize = 16, kReserved = 20;
}

// The version resource's encoding: magic, format version, string count, the
// file and product versions (four 16-bit numbers each), then the strings, each
// as key length, value length (16-bit, in characters) and their UTF-16LE text.
namespace version {
constexpr unsigned char kMagic[4] = {'Q', 'V', 'E', 'R'};
constexpr std::uint16_t kFormat = 1;
}

}  // namespace rsrcformat
