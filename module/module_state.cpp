// ModuleState: initialisation, termination, class-object lookup, term callbacks.
#include "module/module_state.h"

#include "module/atomics.h"

#include "platform/heaps.h"
#include "platform/sysinfo.h"

// The module's single state; Initialise also records it as the one Current returns.
ModuleState g_moduleState;

namespace {

// Stays null until Initialise runs.
ModuleState* g_current = nullptr;

// Nothing reads this identifier; its value is free.
constexpr GUID kModuleVersionId = {0x3F1D0C42, 0x7A1E, 0x4C55, {0x9B, 0x3E, 0x12, 0x6A, 0x0D, 0x44, 0x5E, 0x71}};

// An acquire load, paired with the release store in GetClassObject, so a thread that sees the
// pointer also sees the object the creator built.
IUnknown* LoadCache(ObjectMapEntry* entry) {
  return AtomicLoad(entry->cachedClassObject);
}

}  // namespace

ModuleState* ModuleState::Current() { return g_current; }

// Must run before the other members, since it sets up the three critical sections and the heaps
// they use. The object map ends at the first entry whose clsid is null. Always returns S_OK; if
// HeapCreate fails, defaultHeap stays null and no extra heaps are made.
HRESULT ModuleState::Initialise(ObjectMapEntry* map, HINSTANCE instanceHandle) {
  versionId = &kModuleVersionId;
  g_current = this;
  formatSize = 120;
  versionWord = 0x300;

  objectMap = map;
  instance = resourceInstance = typeLibInstance = instanceHandle;
  lockCount = 0;
  defaultHeap = nullptr;

  InitializeCriticalSection(&firstSection);
  InitializeCriticalSection(&secondSection);
  InitializeCriticalSection(&objectMapSection);

  pointerSlot = nullptr;
  ownsHeaps = true;
  extraHeapMask = 0;
  heapIndex = 0;
  extraHeaps = nullptr;
  termCallbacks = nullptr;

  // Each entry's objectMain(true) runs before any heap exists.
  for (ObjectMapEntry* e = objectMap; e->clsid; ++e)
    if (e->objectMain) e->objectMain(true);

  defaultHeap = HeapCreate(0, 0, 0);
  CreateExtraHeaps();
  return S_OK;
}

// No extra heaps on platform id 2 with major version 5 or more, or with one
// processor; otherwise one heap per slot of the smallest power of two above n.
// Without a default heap, or without room for the array, the module runs
// without extra heaps.
void ModuleState::CreateExtraHeaps() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExW(&version);
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  if ((version.dwPlatformId == VER_PLATFORM_WIN32_NT && version.dwMajorVersion >= 5) ||
      system.dwNumberOfProcessors <= 1 || !defaultHeap)
    return;

  // Worked numbers: 4 processors give work 8 (bit 3), so 28 shifts leave mask 0xF and the last
  // shift makes it 7, giving eight heaps. 3 processors give work 6, mask 3, and four heaps.
  std::uint32_t mask = 0xFFFFFFFFu;
  std::uint32_t work = 2u * system.dwNumberOfProcessors;
  for (int i = 0; i < 32 && (work & 0x80000000u) == 0; ++i) {
    mask >>= 1;
    work <<= 1;
  }
  mask >>= 1;

  // The array lives in the default heap, so destroying that heap in Terminate frees it too. A slot
  // whose HeapCreate fails stays null, and Terminate skips null slots.
  auto* heaps = static_cast<HANDLE*>(HeapAlloc(defaultHeap, 0, (std::size_t{mask} + 1) * sizeof(HANDLE)));
  if (!heaps) return;
  for (std::uint32_t i = 0; i <= mask; ++i) heaps[i] = HeapCreate(0, 0, 0);
  extraHeaps = heaps;
  extraHeapMask = mask;
}

// Cached class objects are released and each objectMain(false) runs first. Then the sections are
// deleted, then term callbacks run newest first, because AddTermCallback pushes at the head, and
// the heaps go last.
HRESULT ModuleState::Terminate() {
  for (ObjectMapEntry* e = objectMap; e->clsid; ++e) {
    if (IUnknown* cached = LoadCache(e)) cached->Release();
    AtomicStore<IUnknown*>(e->cachedClassObject, nullptr);
    if (e->objectMain) e->objectMain(false);
  }

  DeleteCriticalSection(&firstSection);
  DeleteCriticalSection(&secondSection);
  DeleteCriticalSection(&objectMapSection);

  for (TermCallbackNode* node = termCallbacks; node;) {
    node->callback(node->userData);
    TermCallbackNode* next = node->next;
    ObjectFree(node);
    node = next;
  }
  termCallbacks = nullptr;

  // Heaps are destroyed only when the module owns them; the fields are cleared either way.
  if (defaultHeap && ownsHeaps) {
    if (extraHeaps)
      for (std::uint32_t i = 0; i <= extraHeapMask; ++i)
        if (extraHeaps[i]) HeapDestroy(extraHeaps[i]);
    HeapDestroy(defaultHeap);
  }
  defaultHeap = nullptr;
  extraHeaps = nullptr;
  extraHeapMask = 0;
  return S_OK;
}

// Entries without a classObjectCreator are never matched. The unlocked check skips the section
// once a class object is published, and the second check inside the section keeps two threads from
// both running the creator.
HRESULT ModuleState::GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;

  ObjectMapEntry* entry = nullptr;
  for (ObjectMapEntry* e = objectMap; e->clsid; ++e) {
    if (e->classObjectCreator && IsEqualGUID(*e->clsid, clsid)) {
      entry = e;
      break;
    }
  }
  if (!entry) return CLASS_E_CLASSNOTAVAILABLE;

  HRESULT hr = S_OK;
  if (!LoadCache(entry)) {
    EnterCriticalSection(&objectMapSection);
    if (!LoadCache(entry)) {
      void* created = nullptr;
      // The creator is asked for IUnknown, and the cache keeps that reference until Terminate
      // releases it; the caller's own reference comes from QueryInterface below.
      hr = entry->classObjectCreator(reinterpret_cast<void*>(entry->instanceCreator), IID_IUnknown, &created);
      if (created) AtomicStore(entry->cachedClassObject, static_cast<IUnknown*>(created));
    }
    LeaveCriticalSection(&objectMapSection);
  }
  if (IUnknown* cached = LoadCache(entry)) hr = cached->QueryInterface(iid, out);
  // A creator failure with nothing cached returns the creator's own code, while an S_OK with no
  // interface handed out becomes CLASS_E_CLASSNOTAVAILABLE.
  if (!*out && hr == S_OK) return CLASS_E_CLASSNOTAVAILABLE;
  return hr;
}

// The node comes from the object allocator and is freed by Terminate after its callback runs. A
// failed allocation returns E_OUTOFMEMORY and leaves the list unchanged.
HRESULT ModuleState::AddTermCallback(TermCallback callback, TermCallbackData userData) {
  auto* node = static_cast<TermCallbackNode*>(ObjectAlloc(sizeof(TermCallbackNode)));
  if (!node) return E_OUTOFMEMORY;
  node->callback = callback;
  node->userData = userData;
  EnterCriticalSection(&firstSection);
  node->next = termCallbacks;
  termCallbacks = node;
  LeaveCriticalSection(&firstSection);
  return S_OK;
}

void ModuleState::Lock() { AtomicIncrement(lockCount); }
void ModuleState::Unlock() { AtomicDecrement(lockCount); }
// A relaxed load: a snapshot that may already be stale, with no ordering against other memory.
LONG ModuleState::LockCount() const { return AtomicLoad(lockCount, std::memory_order_relaxed); }
