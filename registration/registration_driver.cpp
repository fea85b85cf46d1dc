// The registration driver and the exports DllRegisterServer and DllUnregisterServer.
#include "registration/registration_driver.h"

#include "module/exports.h"
#include "module/module_state.h"
#include "platform/errors.h"
#include "platform/loader.h"
#include "platform/registry.h"
#include "platform/wstring.h"

namespace {

// The id of the "REGISTRY" resource that UpdateRecorderRegistry runs from the module file.
constexpr WORD kRecorderScriptId = 101;

// Whether a map entry takes part in a walk.
bool IsSelected(const ObjectMapEntry& entry, const CLSID* filter) {
  // With a filter, only the entry with that CLSID is walked; without one, an entry is skipped when
  // its description callback exists and returns true.
  if (filter) return IsEqualGUID(*entry.clsid, *filter);
  return !(entry.descriptionCallback && entry.descriptionCallback());
}

// Releases what LoadModuleTypeLibrary handed out.
struct LoadedTypeLibrary {
  BSTR path = nullptr;
  ITypeLib* library = nullptr;
  LoadedTypeLibrary() = default;
  LoadedTypeLibrary(const LoadedTypeLibrary&) = delete;
  LoadedTypeLibrary& operator=(const LoadedTypeLibrary&) = delete;
  // Declared after path, but runs first; SysFreeString accepts a null path, so a failed load
  // leaves nothing to free.
  ~LoadedTypeLibrary() {
    if (library) library->Release();
    SysFreeString(path);
  }
};

}  // namespace

HRESULT ApplyRegistryResource(WORD resourceId, BOOL registerEntries, const ReplacementPair* extra) {
  ReplacementMap map;

  ModuleState* module = ModuleState::Current();
  if (!module) return E_UNEXPECTED;
  WCHAR path[kModulePathCapacity];
  const DWORD length = GetModuleFileNameW(module->instance, path, kModulePathCapacity);
  if (length == 0) return LastErrorResult();
  // A return equal to the capacity means the name was cut short, so it is refused rather than
  // registered truncated.
  if (length >= kModulePathCapacity) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);

  // Worst case every character is a quote and doubles: for a capacity of 260, 259 characters
  // become 518, plus the terminator.
  WCHAR escaped[2 * (kModulePathCapacity - 1) + 1];
  EscapeSingleQuotes(escaped, path);
  // Find returns the first match, so an extra pair also named "Module" never replaces this one.
  map.Add(u"Module", escaped);
  if (extra)
    for (; extra->name; ++extra) map.Add(extra->name, extra->value);

  return RunScriptResource(map, path, resourceId, u"REGISTRY", registerEntries ? 1 : 0);
}

HRESULT UpdateRecorderRegistry(BOOL registerEntries) {
  return ApplyRegistryResource(kRecorderScriptId, registerEntries, nullptr);
}

namespace {

// One registry transaction around a whole walk: other processes see the walk
// whole, and it reaches storage once. What the walk's steps keep is kept; a
// registry that cannot start one leaves each step to meet the registry alone.
class RegistryTransaction {
 public:
  // End commits only when the begin succeeded; clearing open_ makes the destructor's second End a
  // no-op.
  RegistryTransaction() : open_(RegBeginTransaction() == ERROR_SUCCESS) {}
  ~RegistryTransaction() { End(); }
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;

  // The HRESULT of writing the walk's changes; S_OK when there was none to end.
  HRESULT End() {
    if (!open_) return S_OK;
    open_ = false;
    const LONG ended = RegEndTransaction(TRUE);
    return ended == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(ended);
  }

 private:
  bool open_;
};

HRESULT RegisterSelected(ModuleState* module, BOOL registerTypeLibrary, const CLSID* filter) {
  HRESULT hr = S_OK;
  for (ObjectMapEntry* entry = module->objectMap; entry->clsid; ++entry) {
    if (!IsSelected(*entry, filter)) continue;
    // Stops at the first failing updater; updates made before it stay, because the transaction is
    // still committed.
    hr = entry->registryUpdater(TRUE);
    if (FAILED(hr)) return hr;
  }
  // Reached only when every selected updater succeeded; the library's result then replaces the
  // walk's result.
  if (registerTypeLibrary) hr = RegisterModuleTypeLibrary(module);
  return hr;
}

}  // namespace

HRESULT RegisterObjects(ModuleState* module, BOOL registerTypeLibrary, const CLSID* filter) {
  if (!module) return E_INVALIDARG;
  RegistryTransaction transaction;
  const HRESULT hr = RegisterSelected(module, registerTypeLibrary, filter);
  const HRESULT written = transaction.End();
  // A step failure wins over a commit failure; the commit's error is reported only when the steps
  // succeeded.
  return SUCCEEDED(hr) && FAILED(written) ? written : hr;
}

HRESULT UnregisterObjects(ModuleState* module, BOOL unregisterTypeLibrary, const CLSID* filter) {
  if (!module) return E_INVALIDARG;
  RegistryTransaction transaction;
  for (ObjectMapEntry* entry = module->objectMap; entry->clsid; ++entry)
    if (IsSelected(*entry, filter)) entry->registryUpdater(FALSE);
  if (unregisterTypeLibrary) UnregisterModuleTypeLibrary(module);
  return S_OK;
}

bool TypeLibraryFallbackPath(LPCWSTR path, WCHAR* result, std::size_t capacity) {
  const std::size_t length = WideLength(path);
  std::size_t stem = length;
  for (std::size_t i = 0; i < length; ++i)
    if (path[i] == u'.') stem = i;
  // The stem plus ".tlb" plus a terminator needs stem + 5 characters: "rec.dll" has stem 3, giving
  // "rec.tlb", which fits a capacity of 8.
  if (stem + 4 >= capacity) return false;
  // memmove because LoadModuleTypeLibrary passes the same buffer as path and result.
  std::memmove(result, path, stem * sizeof(WCHAR));
  WideCopy(result + stem, u".tlb");
  return true;
}

void HelpDirectoryOf(LPCWSTR path, WCHAR* result) {
  std::size_t cut = 0;
  for (std::size_t i = 0; path[i]; ++i)
    if (path[i] == u'\\' || path[i] == u'/' || path[i] == u':') cut = i + 1;
  std::memmove(result, path, cut * sizeof(WCHAR));
  result[cut] = 0;
}

HRESULT LoadModuleTypeLibrary(ModuleState* module, BSTR* path, ITypeLib** library) {
  *path = nullptr;
  *library = nullptr;

  WCHAR file[kModulePathCapacity];
  const DWORD length = GetModuleFileNameW(module->typeLibInstance, file, kModulePathCapacity);
  if (length >= kModulePathCapacity) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  file[length] = 0;

  ITypeLib* loaded = nullptr;
  HRESULT hr = LoadTypeLib(file, &loaded);
  if (FAILED(hr)) {
    // The fallback path is written over file in place, so the second load reads the ".tlb" name.
    if (!TypeLibraryFallbackPath(file, file, kModulePathCapacity))
      return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    loaded = nullptr;
    hr = LoadTypeLib(file, &loaded);
    if (FAILED(hr)) return hr;
  }

  *path = SysAllocString(file);
  if (!*path) {
    // The library is released so that a failure hands the caller neither a path nor a library.
    loaded->Release();
    return E_OUTOFMEMORY;
  }
  *library = loaded;
  return hr;
}

HRESULT RegisterModuleTypeLibrary(ModuleState* module) {
  LoadedTypeLibrary loaded;
  HRESULT hr = LoadModuleTypeLibrary(module, &loaded.path, &loaded.library);
  if (FAILED(hr)) return hr;
  WCHAR helpDirectory[kModulePathCapacity];  // the loaded path fits, so its directory does
  HelpDirectoryOf(loaded.path, helpDirectory);
  return RegisterTypeLib(loaded.library, loaded.path, helpDirectory);
}

HRESULT UnregisterModuleTypeLibrary(ModuleState* module) {
  LoadedTypeLibrary loaded;
  const HRESULT hr = LoadModuleTypeLibrary(module, &loaded.path, &loaded.library);
  if (FAILED(hr)) return hr;
  TLIBATTR* attributes = nullptr;
  // Without attributes nothing is unregistered, and the load's successful result is still
  // returned.
  if (FAILED(loaded.library->GetLibAttr(&attributes))) return hr;

  // Looked up when needed, so that a runtime without it still unregisters the rest.
  if (HMODULE runtime = LoadLibraryW(u"oleaut32.dll")) {
    // A runtime without the routine leaves the library registered and still reports success.
    if (auto routine = reinterpret_cast<UnRegisterTypeLibRoutine>(GetProcAddressW(runtime, u"UnRegisterTypeLib")))
      routine(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
              attributes->syskind);
    FreeLibrary(runtime);
  }
  // Given back while the library is alive; LoadedTypeLibrary releases it only at scope end.
  loaded.library->ReleaseTLibAttr(attributes);
  return hr;
}

// Every entry without a description, plus the type library.
QUIB_EXPORT HRESULT DllRegisterServer() { return RegisterObjects(ModuleState::Current(), TRUE, nullptr); }

QUIB_EXPORT HRESULT DllUnregisterServer() {
  // The walk's result is dropped and the type library stays registered.
  UnregisterObjects(ModuleState::Current(), FALSE, nullptr);
  return S_OK;
}
