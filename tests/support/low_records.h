// A notification record at an address that a 32-bit lParam can carry, for
// tests that send WM_NOTIFY themselves.
#pragma once

#include <sys/mman.h>

#include <cstdint>

#include "platform/windowing.h"

namespace quibtest {

// One record in a page below 2 GiB; null when no such page can be mapped.
inline NMHDR* LowRecord() {
  static NMHDR* record = [] {
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
    if (sizeof(void*) > 4) flags |= MAP_32BIT;
#endif
    void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, flags, -1, 0);
    // Without MAP_32BIT (ARM) a free page below 2 GiB is asked for by address.
    for (std::uintptr_t at = 0x20000000; sizeof(void*) > 4 && page != MAP_FAILED &&
                                         reinterpret_cast<std::uintptr_t>(page) + 4096 > 0x80000000u && at < 0x80000000u;
         at += 0x100000) {
      munmap(page, 4096);
      page = mmap(reinterpret_cast<void*>(at), 4096, PROT_READ | PROT_WRITE, flags | MAP_FIXED_NOREPLACE, -1, 0);
      if (page == MAP_FAILED) page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, flags, -1, 0);
    }
    return page == MAP_FAILED ? nullptr : static_cast<NMHDR*>(page);
  }();
  return record;
}

inline LPARAM AddressOf(NMHDR* record) { return static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(record)); }

}  // namespace quibtest
