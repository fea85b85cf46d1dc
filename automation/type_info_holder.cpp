// TypeInfoHolder: loading under the module's first critical section (double
// test), the name cache, and the calls handed on to the type information.
#include "automation/type_info_holder.h"

#include "automation/contract.h"
#include "module/interface_table.h"
#include "module/module_state.h"
#include "platform/heaps.h"
#include "platform/wstring.h"

// The holder for version 1.0 of the library, with no type information, no name cache and a count
// of 0 until EnsureLoaded runs.
TypeInfoHolder g_recorderTypeInfo = {&IID_IquibVoiceRec, &LIBID_QUIBVOICERECLib, 1, 0, nullptr, nullptr, 0};

// A double test: a lock-free acquire load first, then a retest under the module's first critical
// section, so that only one caller loads. A caller that loses the race finds typeInfo set and
// returns S_OK.
HRESULT TypeInfoHolder::EnsureLoaded(LCID locale) {
  if (Loaded()) return S_OK;
  ModuleState* module = &g_moduleState;
  HRESULT hr = S_OK;
  EnterCriticalSection(&module->firstSection);
  if (!typeInfo) {
    ITypeLib* library = nullptr;
    hr = LoadRegTypeLib(*libraryId, majorVersion, minorVersion, locale, &library);
    if (SUCCEEDED(hr)) {
      ITypeInfo* info = nullptr;
      hr = library->GetTypeInfoOfGuid(*interfaceId, &info);
      if (SUCCEEDED(hr)) {
        ITypeInfo2* info2 = nullptr;
        // When the type information also answers ITypeInfo2, info is swapped for that face, and
        // the query's own reference is then released.
        if (SUCCEEDED(info->QueryInterface(IID_ITypeInfo2, reinterpret_cast<void**>(&info2)))) {
          AssignInterface(reinterpret_cast<IUnknown**>(&info), info2);
          info2->Release();
        }
        // The cache is built before the release store, so any reader that sees typeInfo through
        // Loaded() also sees a complete nameCache and cacheCount.
        LoadNameCache(info);
        AtomicStore(typeInfo, info);
      }
      library->Release();
    }
  }
  LeaveCriticalSection(&module->firstSection);
  // One registration per call that got this far; Cleanup tolerates repeats.
  module->AddTermCallback(&TypeInfoHolder::Cleanup, reinterpret_cast<std::uintptr_t>(this));
  return hr;
}

// Builds one entry per function index, up to cFuncs. When GetTypeAttr fails, the cache stays empty
// and every lookup goes to the type information.
void TypeInfoHolder::LoadNameCache(ITypeInfo* info) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return;
  LONG count = attr->cFuncs;
  NameCacheEntry* entries = nullptr;
  if (count > 0) {
    entries = static_cast<NameCacheEntry*>(ObjectAlloc(sizeof(NameCacheEntry) * static_cast<std::size_t>(count)));
    // Without the array every name goes to the type information.
    if (!entries) count = 0;
  }
  // Every entry is prefilled, so an index whose lookups fail is never matched by GetIDsOfNames,
  // and Cleanup frees only a null name.
  for (LONG i = 0; i < count; ++i) entries[i] = {nullptr, 0, DISPID_UNKNOWN};
  for (LONG i = 0; i < count; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(info->GetFuncDesc(static_cast<UINT>(i), &desc))) continue;
    BSTR name = nullptr;
    if (SUCCEEDED(info->GetDocumentation(desc->memid, &name, nullptr, nullptr, nullptr)) && name) {
      entries[i] = {name, static_cast<LONG>(SysStringLen(name)), desc->memid};
      // The entry now owns the string; the pointer is cleared so that the SysFreeString below
      // frees only a name that was not stored.
      name = nullptr;
    }
    SysFreeString(name);
    info->ReleaseFuncDesc(desc);
  }
  nameCache = entries;
  cacheCount = count;
  info->ReleaseTypeAttr(attr);
}

// When loading fails, *out is null and the load's HRESULT comes back; on success the caller
// receives its own reference.
HRESULT TypeInfoHolder::GetTypeInfo(LCID locale, ITypeInfo** out) {
  HRESULT hr = S_OK;
  if (!Loaded()) hr = EnsureLoaded(locale);
  ITypeInfo* info = Loaded();
  *out = info;
  if (!info) return hr;
  info->AddRef();
  return S_OK;
}

HRESULT TypeInfoHolder::GetIDsOfNames(LPOLESTR* names, UINT count, LCID locale, DISPID* ids) {
  HRESULT hr = S_OK;
  if (!Loaded()) hr = EnsureLoaded(locale);
  ITypeInfo* info = Loaded();
  if (!info) return hr;
  // A count of 0, or one that turns negative as an int, returns without reading either array.
  if (static_cast<int>(count) <= 0) return hr;
  if (!names || !ids || !names[0]) return E_INVALIDARG;
  // Only a single-name lookup uses the cache, with an exact match of length and characters:
  // "Active" has a length of 6 and compares 12 bytes. A miss falls through to the type
  // information.
  if (count == 1) {
    auto n = static_cast<LONG>(WideLength(names[0]));
    for (LONG i = cacheCount - 1; i >= 0; --i) {
      const NameCacheEntry& e = nameCache[i];
      if (e.length == n && e.name && std::memcmp(e.name, names[0], sizeof(OLECHAR) * static_cast<std::size_t>(n)) == 0) {
        ids[0] = e.memberId;
        return hr;
      }
    }
  }
  return info->GetIDsOfNames(names, count, ids);
}

// The locale is used only for loading; it is not passed on to ITypeInfo::Invoke.
HRESULT TypeInfoHolder::Invoke(void* instance, DISPID member, LCID locale, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  ITypeInfo* info = Loaded();
  if (!info) {
    HRESULT hr = EnsureLoaded(locale);
    info = Loaded();
    if (!info) return hr;
  }
  return info->Invoke(instance, member, flags, params, result, exception, argError);
}

// Cleanup can run once for each registration; each branch clears what it freed, so any later run
// does nothing.
void TypeInfoHolder::Cleanup(std::uintptr_t data) {
  auto* holder = reinterpret_cast<TypeInfoHolder*>(data);
  if (holder->typeInfo) {
    holder->typeInfo->Release();
    AtomicStore<ITypeInfo*>(holder->typeInfo, nullptr);
  }
  if (holder->nameCache) {
    for (LONG i = holder->cacheCount - 1; i >= 0; --i) SysFreeString(holder->nameCache[i].name);
    ObjectFree(holder->nameCache);
    holder->nameCache = nullptr;
    holder->cacheCount = 0;
  }
}
