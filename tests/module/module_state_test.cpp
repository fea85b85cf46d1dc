// ModuleState, class objects, creators and interface tables, with the exact
// lock count visible: the library's objects are linked into this test and its
// entry point is called as the loader would.
#include <gtest/gtest.h>

#include <vector>

#include "automation/contract.h"
#include "module/interface_table.h"
#include "module/module_state.h"
#include "nothing_left_alive.h"
#include "platform/loader.h"
#include "quib_test_support.h"
#include "quibtest/core.h"

// The library's entry points are linked into the test, so tests call them directly, as the loader
// would.
extern "C" BOOL DllMain(HINSTANCE, DWORD, void*);
extern "C" HRESULT DllCanUnloadNow();
extern "C" HRESULT DllGetClassObject(REFCLSID, REFIID, void**);

using quibtest::Allocator;
using quibtest::Ref;
using quibtest::RefCountOf;

namespace {

// A class identifier the library does not serve, used to test lookup failures.
constexpr CLSID kOtherClsid = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};

// Attaches the module before each test and detaches it after. It then checks that no object
// allocation outlives the test and that no private heap is left.
class ModuleTest : public quibtest::NothingLeftAlive {
 protected:
  void SetUp() override {
    // Clears faults first, so an injected failure left over from an earlier test cannot break the
    // attach.
    quibtest::ClearAllocationFaults();
    objectsBefore_ = quibtest::LiveAllocations(Allocator::Object);
    ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
  }
  void TearDown() override {
    quibtest::ClearAllocationFaults();
    ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(quibtest::LiveAllocations(Allocator::Object), objectsBefore_) << "objects leaked";
    EXPECT_EQ(quibtest::LiveHeaps(), 0u);
    NothingLeftAlive::TearDown();
  }
  // Reads the global module lock count directly; LockServer tests drive it below zero.
  LONG Locks() const { return g_moduleState.LockCount(); }

  // Each call adds a reference that the caller must release.
  IClassFactory* Factory() {
    IClassFactory* factory = nullptr;
    EXPECT_EQ(DllGetClassObject(CLSID_quibVoiceRec, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    return factory;
  }

  std::size_t objectsBefore_ = 0;
};

// An outer object that aggregates a recorder, with a count of its own.
class Outer final : public IUnknown {
 public:
  // Answers IUnknown itself and forwards IDispatch to the inner object only when forwardDispatch
  // is set; every other request is refused.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (IsEqualGUID(iid, IID_IUnknown)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    if (inner && forwardDispatch && IsEqualGUID(iid, IID_IDispatch)) return inner->QueryInterface(iid, out);
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Plain counter changes that never destroy anything, because the object lives on the test's
  // stack.
  ULONG AddRef() override { return ++count; }
  ULONG Release() override { return --count; }
  // Starts at 1 for the test's own reference, so a value of 1 at the end means every reference was
  // returned.
  ULONG count = 1;
  IUnknown* inner = nullptr;
  bool forwardDispatch = false;
};

}  // namespace

// A count of 1 means only the module's cache holds the class object, and the cache's reference
// does not keep the module loaded.
TEST_F(ModuleTest, CanUnloadRightAfterLoadAndWhileOnlyTheCacheHoldsTheFactory) {
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  IClassFactory* factory = Factory();
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->Release(), 1u);  // the cache's reference is left
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

// The class object is allocated once and cached. The cache holds one reference and each client one
// more, so the first client sees a count of 2 and one module lock.
TEST_F(ModuleTest, ClassObjectIsMadeOnceAndCounted) {
  std::size_t requests = quibtest::AllocationRequests(Allocator::Object);
  IClassFactory* first = Factory();
  EXPECT_EQ(quibtest::AllocationRequests(Allocator::Object), requests + 1);
  EXPECT_EQ(Locks(), 1);
  EXPECT_EQ(RefCountOf(first), 2u);
  IClassFactory* second = Factory();
  EXPECT_EQ(second, first);
  EXPECT_EQ(quibtest::AllocationRequests(Allocator::Object), requests + 1);
  EXPECT_EQ(Locks(), 1);  // only the move from 1 to 2 locks
  // Two client references plus the cache make three. Releasing them returns 2 and then 1, and the
  // drop to 1 removes the lock.
  EXPECT_EQ(second->Release(), 2u);
  EXPECT_EQ(first->Release(), 1u);
  EXPECT_EQ(Locks(), 0);

  IUnknown* unknown = nullptr;
  EXPECT_EQ(DllGetClassObject(CLSID_quibVoiceRec, IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // Asking for IUnknown returns the same cached object at the same address.
  EXPECT_EQ(static_cast<void*>(unknown), static_cast<void*>(first));
  unknown->Release();
}

TEST_F(ModuleTest, ClassObjectLookupFailures) {
  EXPECT_EQ(DllGetClassObject(CLSID_quibVoiceRec, IID_IClassFactory, nullptr), E_POINTER);

  // A non-null sentinel makes it visible that failed lookups reset the out pointer.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(DllGetClassObject(kOtherClsid, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);

  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(DllGetClassObject(CLSID_quibVoiceRec, IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  std::size_t requests = quibtest::AllocationRequests(Allocator::Object);
  // The failed IDispatch request above already made and cached the class object, so no allocation
  // is expected here.
  IClassFactory* factory = Factory();  // still cached: nothing new is made
  EXPECT_EQ(quibtest::AllocationRequests(Allocator::Object), requests);
  factory->Release();
}

TEST_F(ModuleTest, ClassObjectCreatorOutOfMemoryIsRetriedLater) {
  // Fails the first object allocation so the class object cannot be made. No lock is taken and
  // nothing is cached, so the next request tries again and succeeds.
  quibtest::FailAllocation(Allocator::Object, 1);
  void* out = nullptr;
  EXPECT_EQ(DllGetClassObject(CLSID_quibVoiceRec, IID_IClassFactory, &out), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Locks(), 0);
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  factory->Release();
}

TEST_F(ModuleTest, FactoryAnswersItsTwoInterfacesOnly) {
  Ref<IClassFactory> factory(Factory());
  void* a = nullptr;
  void* b = nullptr;
  EXPECT_EQ(factory->QueryInterface(IID_IUnknown, &a), S_OK);
  EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, &b), S_OK);
  // Both interfaces come back as one pointer.
  EXPECT_EQ(a, b);
  static_cast<IUnknown*>(a)->Release();
  static_cast<IUnknown*>(b)->Release();
  void* c = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory->QueryInterface(IID_IDispatch, &c), E_NOINTERFACE);
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

// LockServer moves the module count directly, with no tally per factory. The factory reference
// gives base 1; two locks and one unlock give 2. Two more unlocks bring it to 0, and releasing the
// factory leaves -1.
TEST_F(ModuleTest, LockServerIsUncountedAndUnbounded) {
  Ref<IClassFactory> factory(Factory());
  LONG base = Locks();
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(Locks(), base + 1);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory.reset();
  EXPECT_EQ(Locks(), -1);
  // A negative count is still nonzero, so the module reports it cannot unload.
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  // Brings the count back to 0 so the fixture's detach sees a balanced module.
  g_moduleState.Lock();
}

TEST_F(ModuleTest, PlainRecorderFacesShareOneIdentityAndTheLockCount) {
  Ref<IClassFactory> factory(Factory());
  LONG base = Locks();
  Ref<IquibVoiceRec> recorder;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IquibVoiceRec, recorder.put_void()), S_OK);
  // A plain recorder holds one module lock for its whole life.
  EXPECT_EQ(Locks(), base + 1);
  EXPECT_EQ(RefCountOf(recorder.get()), 1u);

  Ref<IDispatch> dispatch;
  Ref<IConnectionPointContainer> container;
  Ref<IUnknown> unknownFromDual, unknownFromContainer;
  ASSERT_EQ(recorder->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
  ASSERT_EQ(recorder->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
  ASSERT_EQ(recorder->QueryInterface(IID_IUnknown, unknownFromDual.put_void()), S_OK);
  ASSERT_EQ(container->QueryInterface(IID_IUnknown, unknownFromContainer.put_void()), S_OK);
  EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<void*>(recorder.get()));
  EXPECT_EQ(static_cast<void*>(unknownFromDual.get()), static_cast<void*>(recorder.get()));
  EXPECT_EQ(unknownFromContainer.get(), unknownFromDual.get());
  EXPECT_NE(static_cast<void*>(container.get()), static_cast<void*>(recorder.get()));
  // The creation reference plus four QueryInterface results make five. Both IUnknown answers are
  // one identity; the dispatch face shares the recorder's address, while the container face has
  // its own.
  EXPECT_EQ(RefCountOf(recorder.get()), 5u);

  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(recorder->QueryInterface(IID_IConnectionPoint, &none), E_NOINTERFACE);  // only through the container
  EXPECT_EQ(none, nullptr);

  dispatch.reset();
  container.reset();
  unknownFromDual.reset();
  unknownFromContainer.reset();
  recorder.reset();
  // Once all five references are released, the recorder's lock is gone.
  EXPECT_EQ(Locks(), base);
}

// Aggregation is refused when asked for IDispatch. Every failure must leave out null, the lock
// count unchanged and no object allocation behind.
TEST_F(ModuleTest, CreateInstanceFailuresLeaveNothingBehind) {
  Ref<IClassFactory> factory(Factory());
  LONG base = Locks();
  Outer outer;
  struct Case {
    const char* what;
    IUnknown* outer;
    const IID* iid;
    HRESULT expected;
  } cases[] = {
      {"aggregation asking for IDispatch", &outer, &IID_IDispatch, CLASS_E_NOAGGREGATION},
      {"interface the recorder lacks", nullptr, &IID_IClassFactory, E_NOINTERFACE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* out = reinterpret_cast<void*>(0x1);
    std::size_t live = quibtest::LiveAllocations(Allocator::Object);
    EXPECT_EQ(factory->CreateInstance(c.outer, *c.iid, &out), c.expected);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Locks(), base);
    EXPECT_EQ(quibtest::LiveAllocations(Allocator::Object), live);
  }
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IquibVoiceRec, nullptr), E_POINTER);
  // The failed aggregation left no lasting reference on the outer object.
  EXPECT_EQ(outer.count, 1u);
}

TEST_F(ModuleTest, EveryCreatorReportsOutOfMemory) {
  Ref<IClassFactory> factory(Factory());
  LONG base = Locks();
  Outer outer;
  // Covers both a plain and an aggregated creation, with the first object allocation failing each
  // time.
  for (IUnknown* o : {static_cast<IUnknown*>(nullptr), static_cast<IUnknown*>(&outer)}) {
    SCOPED_TRACE(o ? "aggregated" : "plain");
    quibtest::FailAllocation(Allocator::Object, 1);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->CreateInstance(o, IID_IUnknown, &out), E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Locks(), base);
  }
}

// When aggregated, only the inner IUnknown keeps its own count. The other faces pass AddRef and
// Release to the outer object, which is why AddRef returns the outer count 3 while the inner count
// stays 1.
TEST_F(ModuleTest, AggregatedRecorderCountsOnTheOuterObject) {
  Ref<IClassFactory> factory(Factory());
  LONG base = Locks();
  Outer outer;
  IUnknown* inner = nullptr;
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  EXPECT_EQ(Locks(), base + 1);
  EXPECT_EQ(RefCountOf(inner), 1u);
  outer.inner = inner;

  IquibVoiceRec* recorder = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IquibVoiceRec, reinterpret_cast<void**>(&recorder)), S_OK);
  EXPECT_EQ(outer.count, 2u);  // the reference counts on the outer object
  EXPECT_EQ(recorder->AddRef(), 3u);
  EXPECT_EQ(RefCountOf(inner), 1u);
  EXPECT_EQ(recorder->Release(), 2u);

  // Refused by the outer object, answered from the recorder's table.
  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(recorder->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
  EXPECT_EQ(outer.count, 3u);
  // Asked of a face, IUnknown is the outer object's.
  IUnknown* identity = nullptr;
  ASSERT_EQ(container->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  // What the outer object answers goes through the outer object.
  outer.forwardDispatch = true;
  IDispatch* dispatch = nullptr;
  ASSERT_EQ(recorder->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  // The outer object forwards the request to the inner object, which returns the recorder's dual
  // face at the recorder's address.
  EXPECT_EQ(static_cast<void*>(dispatch), static_cast<void*>(recorder));
  dispatch->Release();

  container->Release();
  recorder->Release();
  // The outer count is back to the test's own reference.
  EXPECT_EQ(outer.count, 1u);
  // Releasing the inner IUnknown to 0 destroys the recorder, which gives back its lock.
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(Locks(), base);
}

// The test expects assigning the pointer a slot already holds to leave the count at 1 and the
// object alive; assigning null then releases it and clears the slot.
TEST_F(ModuleTest, AssignInterfaceWithTheHeldPointerKeepsTheObject) {
  Ref<IClassFactory> factory(Factory());
  IUnknown* recorder = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&recorder)), S_OK);
  IUnknown* slot = recorder;  // the slot owns the creation reference
  EXPECT_EQ(AssignInterface(&slot, recorder), recorder);
  EXPECT_EQ(RefCountOf(recorder), 1u);
  AssignInterface(&slot, nullptr);
  EXPECT_EQ(slot, nullptr);
}

TEST(InterfaceTable, FunctionRowsAndTheIdentityRow) {
  static int calls = 0;
  struct Rows {
    // Fails with E_FAIL for word 1 and with S_FALSE otherwise, counting every call.
    static HRESULT Refuse(void*, REFIID, void**, DWORD word) {
      ++calls;
      return word == 1 ? E_FAIL : S_FALSE;
    }
  };
  // Function rows: a failure from a row without an IID moves on; one with an
  // IID ends the walk. The IUnknown request never walks.
  const InterfaceTableRow table[] = {
      {&IID_IDispatch, 0, kInterfaceTableOffset},
      {nullptr, 1, reinterpret_cast<std::uintptr_t>(&Rows::Refuse)},
      {nullptr, 2, reinterpret_cast<std::uintptr_t>(&Rows::Refuse)},
      {&IID_IClassFactory, 1, reinterpret_cast<std::uintptr_t>(&Rows::Refuse)},
      {nullptr, 0, kInterfaceTableEnd},
  };
  void* out = reinterpret_cast<void*>(0x1);
  // IConnectionPoint matches no IID row, so only the two rows without an IID run (calls 1 and 2),
  // both fail, and the walk ends with E_NOINTERFACE.
  EXPECT_EQ(InterfaceTableQuery(nullptr, table, IID_IConnectionPoint, &out), E_NOINTERFACE);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(out, nullptr);
  // The rows without an IID run again (calls 3 and 4); then the IClassFactory row runs with word 1
  // (call 5), and its E_FAIL is returned.
  EXPECT_EQ(InterfaceTableQuery(nullptr, table, IID_IClassFactory, &out), E_FAIL);
  EXPECT_EQ(calls, 5);
  EXPECT_EQ(InterfaceTableQuery(nullptr, table, IID_IClassFactory, nullptr), E_POINTER);
}

// Extra heaps per reported system; termination destroys them, then the default heap.
TEST(ModuleHeaps, ExtraHeapsFollowTheReportedSystem) {
  // The trace reads the fields as platform, major version and processor count. On platform 3 the
  // table gives twice the largest power of two not above the processor count, e.g. 7 gives 4 and
  // then 8, and one processor gives none.
  struct Case {
    quibtest::ReportedSystem system;
    std::size_t extra;
  } cases[] = {
      {{3, 3, 0, 1}, 0},  {{3, 3, 0, 2}, 4},  {{3, 3, 0, 3}, 4},  {{3, 3, 0, 4}, 8},
      {{3, 3, 0, 7}, 8},  {{3, 3, 0, 8}, 16}, {{2, 5, 0, 8}, 0},  {{2, 6, 0, 2}, 0},
      {{2, 4, 0, 4}, 8},  {{1, 9, 0, 2}, 4},  {{3, 3, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "platform " << c.system.platformId << " major " << c.system.majorVersion
                                    << " processors " << c.system.processors);
    quibtest::SetReportedSystem(c.system);
    quibtest::ClearHeapEvents();
    ModuleState state{};
    state.Initialise(g_objectMap, nullptr);
    EXPECT_EQ(quibtest::LiveHeaps(), 1 + c.extra);
    // Each nonzero extra count in the table is a power of two, so count minus one is an all-ones
    // mask, e.g. 8 gives 7.
    EXPECT_EQ(state.extraHeapMask, c.extra ? c.extra - 1 : 0);
    state.Terminate();
    EXPECT_EQ(quibtest::LiveHeaps(), 0u);
    auto events = quibtest::HeapEvents();
    // One creation and one destruction per heap, the default heap included.
    ASSERT_EQ(events.size(), 2 * (1 + c.extra));
    void* defaultHeap = events[0].heap;
    for (std::size_t i = 0; i <= c.extra; ++i) EXPECT_EQ(events[i].kind, quibtest::HeapEvent::Created);
    // The default heap is created first. The extra heaps are destroyed in the order they were
    // made, and the default heap is destroyed last.
    for (std::size_t i = 0; i < c.extra; ++i) EXPECT_EQ(events[1 + c.extra + i].heap, events[1 + i].heap);
    EXPECT_EQ(events.back().heap, defaultHeap);
    EXPECT_EQ(events.back().kind, quibtest::HeapEvent::Destroyed);
  }
  quibtest::ResetReportedSystem();
}

TEST(ModuleHeaps, MissingHeapsAreSurvived) {
  quibtest::SetReportedSystem({3, 3, 0, 4});
  for (unsigned nth : {1u, 2u, 3u}) {  // the default heap, the array, an extra heap
    SCOPED_TRACE(nth);
    // With four processors reported, failing the nth private heap hits the heap named in the loop
    // comment, and Initialise must still succeed.
    quibtest::FailAllocation(Allocator::PrivateHeap, nth);
    ModuleState state{};
    EXPECT_EQ(state.Initialise(g_objectMap, nullptr), S_OK);
    // Faults are cleared before Terminate so that cleanup runs without injected failures.
    quibtest::ClearAllocationFaults();
    EXPECT_EQ(state.Terminate(), S_OK);
    EXPECT_EQ(quibtest::LiveHeaps(), 0u);
  }
  quibtest::ResetReportedSystem();
}

TEST(TermCallbacks, RunNewestFirstWithTheirDataAndDuplicatesTwice) {
  static std::vector<TermCallbackData> ran;
  ran.clear();
  ModuleState state{};
  state.Initialise(g_objectMap, nullptr);
  auto record = [](TermCallbackData data) { ran.push_back(data); };
  EXPECT_EQ(state.AddTermCallback(record, 1), S_OK);
  EXPECT_EQ(state.AddTermCallback(record, 2), S_OK);
  EXPECT_EQ(state.AddTermCallback(record, 3), S_OK);
  EXPECT_EQ(state.AddTermCallback(record, 3), S_OK);
  quibtest::FailAllocation(Allocator::Object, 1);
  // The failed add records nothing, so 9 must not appear among the callbacks that run.
  EXPECT_EQ(state.AddTermCallback(record, 9), E_OUTOFMEMORY);
  quibtest::ClearAllocationFaults();
  std::size_t live = quibtest::LiveAllocations(Allocator::Object);
  state.Terminate();
  EXPECT_EQ(ran, (std::vector<TermCallbackData>{3, 3, 2, 1}));
  // Terminate frees the one object allocation held by each of the four registered callbacks.
  EXPECT_EQ(quibtest::LiveAllocations(Allocator::Object), live - 4);
}

TEST(EntryPoint, OtherReasonsBeforeAttachMakeNothing) {
  for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, 7u}) {
    SCOPED_TRACE(reason);
    // Before any attach, these reasons return TRUE and create no heap.
    EXPECT_TRUE(DllMain(nullptr, reason, nullptr));
    EXPECT_EQ(quibtest::LiveHeaps(), 0u);
  }
}

TEST_F(ModuleTest, OtherReasonsLeaveTheAttachedModuleAsItIs) {
  IClassFactory* factory = Factory();
  const std::size_t heaps = quibtest::LiveHeaps();
  const std::size_t objects = quibtest::LiveAllocations(Allocator::Object);
  ASSERT_GT(heaps, 0u);
  for (DWORD reason : {DLL_THREAD_ATTACH, DLL_THREAD_DETACH, 7u}) {
    SCOPED_TRACE(reason);
    // After attach, these reasons change no heap or object count and keep the cached class object.
    EXPECT_TRUE(DllMain(nullptr, reason, nullptr));
    EXPECT_EQ(quibtest::LiveHeaps(), heaps);
    EXPECT_EQ(quibtest::LiveAllocations(Allocator::Object), objects);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE) << "the client's class object still counts";
    IClassFactory* again = Factory();
    EXPECT_EQ(again, factory) << "the cached class object is kept";
    if (again) again->Release();
  }
  // Only the cache's reference is left, so the module can unload.
  EXPECT_EQ(factory->Release(), 1u);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}
