// The ELF resource reader: the input as a library file loaded for its
// resources only (nothing of it runs), every resource the system looks for
// found, loaded and sized; and the check the loader makes before it maps a
// library.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "elf.h"
#include "fuzz_support.h"
#include "platform/loader.h"
#include "platform/resources.h"
#include "quibcore/resource_format.h"
#include "quibcore/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quibcore::ElfSection section;
  quibcore::FindElfSection(data, size, rsrcformat::kSectionName, section);

  static quibfuzz::ScratchFile file("resources.so");
  if (!quibfuzz::WriteFile(file.path, data, size)) return 0;
  const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    quibcore::ElfFileIsWhole(fd);
    close(fd);
  }
  static const std::u16string path = quibcore::FromUtf8(file.path);
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return 0;
  struct Wanted {
    WORD id;
    LPCWSTR type;
  };
  const Wanted wanted[] = {{101, u"REGISTRY"}, {1, u"TYPELIB"}, {1, MAKEINTRESOURCEW(16)}, {201, u"REGISTRY"}};
  for (const Wanted& w : wanted) {
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(w.id), w.type);
    if (!resource) continue;
    const DWORD bytes = SizeofResource(module, resource);
    HGLOBAL loaded = LoadResource(module, resource);
    const auto* at = static_cast<const volatile unsigned char*>(loaded ? LockResource(loaded) : nullptr);
    unsigned sum = 0;
    for (DWORD i = 0; at && i < bytes; ++i) sum += at[i];  // every byte it claims is there
    (void)sum;
  }
  FreeLibrary(module);
  return 0;
}
