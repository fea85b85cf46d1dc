// The platform loader over dlopen: counted loads, entry-point calls serialised
// under one loader lock, exported routines by name, module file names, files
// loaded as data for their resources, and the platform's library names.
#include "platform/loader.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

#include "elf.h"
#include "module_record.h"
#include "platform/errors.h"
#include "platform/resources.h"
#include "quibtest/loader.h"
#include "quibcore/diagnostics.h"
#include "quibcore/files.h"
#include "quibcore/resource_format.h"
#include "quibcore/utf.h"

namespace quibcore {

// The lock is recursive because a library entry point, run while the lock is held, may itself call
// LoadLibraryW, FreeLibrary or GetProcAddressW.
std::recursive_mutex& LoaderLock() {
  static std::recursive_mutex lock;
  return lock;
}

}  // namespace quibcore

namespace {

using quibcore::LoaderLock;

// Each HMODULE is a ModuleRecord pointer kept in this set, guarded by LoaderLock; membership is
// what makes a handle valid.
std::unordered_set<ModuleRecord*>& Modules() {
  static std::unordered_set<ModuleRecord*> modules;
  return modules;
}

// Libraries run from a file, not those loaded as data.
ModuleRecord* FindByPath(const std::string& path) {
  // Records loaded as data have no library, so they never match, and each data load gets its own
  // record.
  for (ModuleRecord* m : Modules())
    if (m->library && m->path == path) return m;
  return nullptr;
}

bool IsLoaded(HMODULE module) { return module && Modules().count(module) != 0; }

// Test hooks: libraries and routines that the loader pretends not to find.
std::set<std::string>& HiddenLibraries() {
  static std::set<std::string> hidden;
  return hidden;
}
std::set<std::pair<std::string, std::string>>& HiddenRoutines() {
  static std::set<std::pair<std::string, std::string>> hidden;
  return hidden;
}

// Only ASCII letters are lowered.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string BaseName(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The platform's libraries by their device names, and the stand-in that
// serves each, found next to this core library.
struct PlatformLibrary {
  const char* name;
  const char* file;
};
// ole32.dll and coredll.dll map to the same file, so after realpath both names reach one shared
// record.
constexpr PlatformLibrary kPlatformLibraries[] = {
    {"oleaut32.dll", "libquiboleaut.so." QUIB_SOVERSION},
    {"ole32.dll", "libquibcore.so." QUIB_SOVERSION},
    {"coredll.dll", "libquibcore.so." QUIB_SOVERSION},
    {"voicectl.dll", "libquibvoicectl.so." QUIB_SOVERSION},
};

// dladdr on LoadLibraryW finds the file of the library holding this code, and its directory is
// where the mapped files are looked for; the fallback is ".".
std::string CoreDirectory() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) || !info.dli_fname) return ".";
  char resolved[PATH_MAX];
  std::string self = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  std::size_t slash = self.rfind('/');
  return slash == std::string::npos ? "." : self.substr(0, slash);
}

// The stand-in file for a platform name ("OLEAUT32.DLL" or "oleaut32"), or
// empty when name is not one.
const PlatformLibrary* PlatformLibraryOf(const std::string& name) {
  // A name containing a slash or backslash is a path and never a platform name. Example:
  // "OLEAUT32" lowers to "oleaut32", and with ".dll" added it matches "oleaut32.dll".
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return nullptr;
  std::string lower = Lower(name);
  for (const PlatformLibrary& library : kPlatformLibraries) {
    std::string full = library.name;
    if (lower == full || lower + ".dll" == full) return &library;
  }
  return nullptr;
}

// The asked-for name matches the record's alias, with or without ".dll", or the base name of its
// file; both sides are lowercase because the aliases come from the table.
bool NameMatches(const ModuleRecord* m, const std::string& library) {
  std::string wanted = Lower(library);
  if (!m->alias.empty() && (wanted == m->alias || wanted + ".dll" == m->alias)) return true;
  return wanted == Lower(BaseName(m->path));
}

// The entry point is the library's exported DllMain; data modules have none.
LibraryEntryPoint EntryPointOf(ModuleRecord* m) {
  if (!m->library) return nullptr;
  return reinterpret_cast<LibraryEntryPoint>(dlsym(m->library, "DllMain"));
}

}  // namespace

namespace {
thread_local std::string t_loadError;  // LastLoadError's text
}  // namespace

namespace quibcore {

bool IsLoadedModule(HMODULE module) { return IsLoaded(module); }

std::string LastLoadError() { return t_loadError; }

}  // namespace quibcore

HMODULE LoadLibraryW(LPCWSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = quibcore::ToUtf8(path);
  std::lock_guard<std::recursive_mutex> hold(LoaderLock());
  t_loadError.clear();
  std::string alias;
  if (const PlatformLibrary* platform = PlatformLibraryOf(name)) {
    alias = platform->name;
    // HideLibrary stores names lowercased and the alias is the table's lowercase name, so the case
    // of the name asked for does not matter.
    if (HiddenLibraries().count(alias)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    name = CoreDirectory() + "/" + platform->file;
  }
  char resolved[PATH_MAX];
  // Resolving the path means the same file reached by different names gives one record with a
  // shared load count.
  if (!realpath(name.c_str(), resolved)) {
    t_loadError = name + ": " + std::strerror(errno);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // A repeat load only adds to the count; the alias is set only if the record had none.
  if (ModuleRecord* m = FindByPath(resolved)) {
    ++m->loads;
    if (m->alias.empty()) m->alias = alias;
    return m;
  }
  // A truncated library would be mapped and fault on its missing bytes.
  const int fd = open(resolved, O_RDONLY | O_CLOEXEC);
  // If the file cannot be opened here, dlopen is still tried and reports the error itself; only a
  // file proven truncated is kept from dlopen.
  const bool whole = fd < 0 || quibcore::ElfFileIsWhole(fd);
  if (fd >= 0) close(fd);
  void* library = whole ? dlopen(resolved, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!library) {
    const char* why = dlerror();
    // dlerror is null when dlopen was skipped for a truncated file, so the path becomes the error
    // text.
    t_loadError = why ? why : resolved;
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  auto* m = new ModuleRecord;
  m->path = resolved;
  m->library = library;
  m->loads = 1;
  m->alias = alias;
  // The record is registered before DllMain runs, so the entry point can already use its own
  // handle under the recursive lock; DllMain's return value is ignored.
  Modules().insert(m);
  if (LibraryEntryPoint entry = EntryPointOf(m)) entry(m, DLL_PROCESS_ATTACH, nullptr);
  return m;
}

BOOL FreeLibrary(HMODULE module) {
  std::lock_guard<std::recursive_mutex> hold(LoaderLock());
  if (!IsLoaded(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Only the last release unloads; earlier ones just lower the count.
  if (--module->loads > 0) return TRUE;
  if (!module->library) {  // loaded as data: nothing ran, nothing to run
    Modules().erase(module);
    delete module;
    return TRUE;
  }
  // DETACH runs while the record is still registered and the library still mapped, then the
  // library is closed.
  if (LibraryEntryPoint entry = EntryPointOf(module)) entry(module, DLL_PROCESS_DETACH, nullptr);
  Modules().erase(module);
  dlclose(module->library);
  delete module;
  return TRUE;
}

// A null name is reported as an invalid handle. A hidden routine registered with an empty library
// name is hidden in every module.
FARPROC GetProcAddressW(HMODULE module, LPCWSTR name) {
  std::lock_guard<std::recursive_mutex> hold(LoaderLock());
  if (!IsLoaded(module) || !name) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::string routine = quibcore::ToUtf8(name);
  bool hidden = false;
  for (const auto& [library, hiddenRoutine] : HiddenRoutines())
    if (hiddenRoutine == routine && (library.empty() || NameMatches(module, library))) hidden = true;
  // Modules loaded as data have no library, so every lookup in them fails.
  void* symbol = module->library && !hidden ? dlsym(module->library, routine.c_str()) : nullptr;
  if (!symbol) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(symbol);
}

// A null module means the running executable, read from /proc/self/exe. readlink does not
// terminate its result, so the returned length is used. The loader lock is released before any
// conversion or copy.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD capacity) {
  std::string path;
  {
    std::lock_guard<std::recursive_mutex> hold(LoaderLock());
    if (module) {
      if (!IsLoaded(module)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
      }
      path = module->path;
    } else {
      char self[PATH_MAX];
      ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      if (n < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
      }
      path.assign(self, static_cast<std::size_t>(n));
    }
  }
  if (!buffer || capacity == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::u16string wide = quibcore::FromUtf8(path);
  // Truncation example: capacity 5 and an 8-unit path copy 4 units, put the terminator at index 4
  // and return 5 with ERROR_INSUFFICIENT_BUFFER.
  if (wide.size() + 1 > capacity) {
    wide.copy(buffer, capacity - 1);
    buffer[capacity - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return capacity;
  }
  wide.copy(buffer, wide.size());
  buffer[wide.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  // On success the returned length leaves out the terminator.
  return static_cast<DWORD>(wide.size());
}

namespace {

// Reads a module file loaded as data (at most 1 GiB) into memory.
LONG ReadImage(const std::string& path, std::vector<unsigned char>& image) {
  // Files over 1 GiB count as a bad image; any read error other than a missing file becomes access
  // denied.
  switch (quibcore::ReadWholeFile(path, std::size_t{1} << 30, image)) {
    case quibcore::FileRead::Read:
      return ERROR_SUCCESS;
    case quibcore::FileRead::Missing:
      return ERROR_FILE_NOT_FOUND;
    case quibcore::FileRead::TooLarge:
      return ERROR_BAD_EXE_FORMAT;
    default:
      return ERROR_ACCESS_DENIED;
  }
}

}  // namespace

HMODULE LoadLibraryExW(LPCWSTR path, HANDLE reserved, DWORD flags) {
  // LOAD_LIBRARY_AS_DATAFILE is the only flag accepted, and reserved must be null.
  if (reserved || (flags & ~LOAD_LIBRARY_AS_DATAFILE) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!(flags & LOAD_LIBRARY_AS_DATAFILE)) return LoadLibraryW(path);
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = quibcore::ToUtf8(path);
  if (const PlatformLibrary* platform = PlatformLibraryOf(name)) {
    std::lock_guard<std::recursive_mutex> hold(LoaderLock());
    // A hidden platform library loaded as data reports file not found, while LoadLibraryW reports
    // module not found.
    if (HiddenLibraries().count(platform->name)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    name = CoreDirectory() + "/" + platform->file;
  }
  // The unique_ptr owns the record until it is registered, so every early return frees it.
  auto m = std::make_unique<ModuleRecord>();
  if (LONG code = ReadImage(name, m->image); code != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(code));
    return nullptr;
  }
  quibcore::ElfSection section;
  // A file with no resource section is accepted; only an image that is not well-formed ELF is
  // refused.
  if (quibcore::FindElfSection(m->image.data(), m->image.size(), rsrcformat::kSectionName, section) ==
      quibcore::ElfResult::Malformed) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  char resolved[PATH_MAX];
  m->path = realpath(name.c_str(), resolved) ? resolved : name;
  m->loads = 1;
  // The lock is held only to register the record; each data load gets a new record with a load
  // count of 1.
  std::lock_guard<std::recursive_mutex> hold(LoaderLock());
  ModuleRecord* record = m.release();
  Modules().insert(record);
  return record;
}

namespace quibtest {

// Names are stored lowercased to match the lowercase aliases checked in LoadLibraryW and
// LoadLibraryExW.
void HideLibrary(const std::string& name) {
  std::lock_guard<std::recursive_mutex> hold(LoaderLock());
  HiddenLibraries().insert(Lower(name));
}

// The library name is stored as given; an empty name hides the routine in every module.
void HideRoutine(const std::string& library, const std::string& routine) {
  std::lock_guard<std::recursive_mutex> hold(LoaderLock());
  HiddenRoutines().insert({library, routine});
}

void ClearHiddenNames() {
  std::lock_guard<std::recursive_mutex> hold(LoaderLock());
  HiddenLibraries().clear();
  HiddenRoutines().clear();
}

}  // namespace quibtest
