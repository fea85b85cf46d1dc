// ClassFactory: counted inside its cache critical section; holds the module
// lock count up by one while anyone beyond the ObjectMap's cache holds it.
#include "module/class_factory.h"

#include <new>

#include "module/atomics.h"
#include "module/interface_table.h"
#include "module/module_state.h"
#include "module/object_teardown.h"
#include "platform/heaps.h"
#include "platform/sync.h"

namespace {

// Counted by refCount_, which starts at 0. A count of 1 stands for the ObjectMap's cached
// reference, and counts of 2 and above hold one module lock between them.
class ClassFactory final : public IClassFactory {
 public:
  // Both sections are set up here and are deleted only by Destroy's teardown.
  ClassFactory() {
    InitializeCriticalSection(&objectSection_);
    InitializeCriticalSection(&cacheSection_);
  }
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  void SetCreator(InstanceCreator creator) { creator_ = creator; }

  // Destroys and frees the object.
  void Destroy() {
    // The teardown deletes the sections and runs the destructor before DestroyCountedObject
    // returns the memory to the object allocator. The memory came from ObjectAlloc through
    // placement new, so the object must never go through delete.
    DestroyCountedObject(this, refCount_, [this] {
      DeleteCriticalSection(&cacheSection_);
      DeleteCriticalSection(&objectSection_);
      this->~ClassFactory();
    });
  }

  HRESULT QueryInterface(REFIID iid, void** out) override;

  // Only the step from 1 to 2 takes the module lock. With the cache holding 1, a client's first
  // AddRef gives 2 and calls Lock; a second client's gives 3 and takes no further lock.
  ULONG AddRef() override {
    EnterCriticalSection(&cacheSection_);
    LONG count = AtomicIncrement(refCount_);
    if (count == 2) g_moduleState.Lock();
    LeaveCriticalSection(&cacheSection_);
    return static_cast<ULONG>(count);
  }

  // The lock comes off on the step back to 1, mirroring AddRef: going from 2 to 1 calls Unlock,
  // while going from 1 to 0 destroys the object without touching the lock count.
  ULONG Release() override {
    EnterCriticalSection(&cacheSection_);
    LONG count = AtomicDecrement(refCount_);
    LeaveCriticalSection(&cacheSection_);
    if (count == 0) {
      Destroy();
      return 0;
    }
    if (count == 1) g_moduleState.Unlock();
    return static_cast<ULONG>(count);
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    // *out is nulled before any failure return, and aggregation is refused unless the caller asks
    // for IUnknown.
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer && !IsEqualGUID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    return creator_(outer, iid, out);
  }

  // Each TRUE call raises the module's lock count by one until a FALSE call lowers it; the
  // factory's own count is not touched, and the result is always S_OK.
  HRESULT LockServer(BOOL lock) override {
    if (lock)
      g_moduleState.Lock();
    else
      g_moduleState.Unlock();
    return S_OK;
  }

 private:
  ~ClassFactory() = default;

  LONG refCount_ = 0;
  CRITICAL_SECTION objectSection_;  // entered by no operation
  InstanceCreator creator_ = nullptr;
  CRITICAL_SECTION cacheSection_;   // held across count changes and the lock step
};

constexpr InterfaceTableRow kClassFactoryTable[] = {
    {&IID_IClassFactory, 0, kInterfaceTableOffset},
    {nullptr, 0, kInterfaceTableEnd},
};

HRESULT ClassFactory::QueryInterface(REFIID iid, void** out) {
  return InterfaceTableQuery(static_cast<IClassFactory*>(this), kClassFactoryTable, iid, out);
}

}  // namespace

// The object map stores instanceCreator untyped, and it is cast back to InstanceCreator here. Any
// result other than S_OK, S_FALSE included, destroys the new factory before the code is returned.
HRESULT CreateClassFactory(void* instanceCreator, REFIID iid, void** out) {
  void* memory = ObjectAlloc(sizeof(ClassFactory));
  if (!memory) return E_OUTOFMEMORY;
  auto* factory = new (memory) ClassFactory;
  factory->SetCreator(reinterpret_cast<InstanceCreator>(instanceCreator));
  HRESULT hr = factory->QueryInterface(iid, out);
  if (hr != S_OK) factory->Destroy();
  return hr;
}
