// The connection point, the container and the two connection enumerators,
// through the recorder's interfaces, with the library's objects linked in so
// that the module's lock count is visible exactly.
#include <gtest/gtest.h>

#include <array>

#include "automation/contract.h"
#include "events/container.h"
#include "events/enumerator.h"
#include "module/module_state.h"
#include "nothing_left_alive.h"
#include "platform/loader.h"
#include "quib_test_support.h"
#include "quibtest/core.h"
#include "recorder/recorder.h"
#include "test_sink.h"

// The library's entry point, linked into this test program; every test runs between a
// process-attach and a process-detach call made by the fixture, so the module state whose lock
// count the tests read starts fresh each time.
extern "C" BOOL DllMain(HINSTANCE, DWORD, void*);

using quibtest::Allocator;
using quibtest::Ref;
using quibtest::RefCountOf;
using quibtest::TestSink;

namespace {

// An interface identifier that none of the objects here answers, used only as a negative case for
// FindConnectionPoint.
constexpr IID kOtherIid = {0x12345678, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};

// Each test gets one new recorder, its connection-point container face and its single connection
// point. TearDown then demands a lock count of zero and that object and runtime-heap allocations
// are back to the counts read in SetUp. With only the fixture's recorder alive the lock count is
// 1, and every live enumerator adds one more.
class ConnectionTest : public quibtest::NothingLeftAlive {
 protected:
  // Faults are cleared first so a failure injected by an earlier test cannot hit the creation
  // below. The allocation baselines are read before attach and creation, so whatever a test leaves
  // alive shows up as a difference in TearDown.
  void SetUp() override {
    quibtest::ClearAllocationFaults();
    objectsBefore_ = quibtest::LiveAllocations(Allocator::Object);
    heapBefore_ = quibtest::LiveAllocations(Allocator::RuntimeHeap);
    ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
    ASSERT_EQ(CreateRecorderInstance(nullptr, IID_IquibVoiceRec, recorder_.put_void()), S_OK);
    ASSERT_EQ(recorder_->QueryInterface(IID_IConnectionPointContainer, container_.put_void()), S_OK);
    ASSERT_EQ(container_->FindConnectionPoint(DIID__IquibVoiceRecEvents, point_.put()), S_OK);
  }
  // References go in the reverse order they were taken. Faults are cleared again so that the
  // detach and the final checks cannot fail on an injected allocation. The lock count must reach
  // zero before detach; the "slot arrays" check catches a connection list left on the runtime
  // heap.
  void TearDown() override {
    point_.reset();
    container_.reset();
    recorder_.reset();
    quibtest::ClearAllocationFaults();
    EXPECT_EQ(Locks(), 0) << "an object or enumerator is still alive";
    ASSERT_TRUE(DllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(quibtest::LiveAllocations(Allocator::Object), objectsBefore_) << "objects leaked";
    EXPECT_EQ(quibtest::LiveAllocations(Allocator::RuntimeHeap), heapBefore_) << "slot arrays leaked";
    NothingLeftAlive::TearDown();
  }
  // The module-wide lock count. It is 1 while the fixture's recorder alone lives, and one higher
  // for each live enumerator or extra recorder, as the tests below count.
  static LONG Locks() { return g_moduleState.LockCount(); }
  // Releases the recorder, and with it every sink still connected; tests whose
  // sinks stay connected call this before the sinks go out of scope.
  void Close() {
    point_.reset();
    container_.reset();
    recorder_.reset();
  }

  // The cookie starts at 0 because a failed Advise writes 0, so an unset cookie and a refused one
  // look the same to the caller.
  DWORD Advise(TestSink& sink) {
    DWORD cookie = 0;
    EXPECT_EQ(point_->Advise(&sink, &cookie), S_OK);
    return cookie;
  }
  // The records an enumerator still has, released again.
  std::vector<CONNECTDATA> Drain(IEnumConnections* e) {
    // Next is asked for one record at a time with no fetched pointer, which the enumerator allows
    // only for a count of one. Each record's reference is released at once, so the returned
    // pointers serve only for comparing identities.
    std::vector<CONNECTDATA> records;
    CONNECTDATA record;
    while (e->Next(1, &record, nullptr) == S_OK) {
      records.push_back(record);
      record.pUnk->Release();
    }
    return records;
  }
  // The enumerator is returned with one reference that the caller owns; the tests wrap it in a
  // Ref.
  IEnumConnections* Connections() {
    IEnumConnections* e = nullptr;
    EXPECT_EQ(point_->EnumConnections(&e), S_OK);
    return e;
  }

  // Declared in acquisition order; TearDown and Close reset them in reverse.
  Ref<IquibVoiceRec> recorder_;
  Ref<IConnectionPointContainer> container_;
  Ref<IConnectionPoint> point_;
  std::size_t objectsBefore_ = 0;
  std::size_t heapBefore_ = 0;
};

// Converts a sink through its IDispatch base, so the pointer compares equal to the pUnk the
// connection records hold for that sink.
IUnknown* AsUnknown(IDispatch* d) { return d; }

// ---- container ----

TEST_F(ConnectionTest, FindConnectionPointGivesTheSameFaceWithOneMoreReferenceEachTime) {
  // The point's reference count is the recorder's own. Finding the point again must raise that
  // count by exactly one and hand back the very same face.
  ULONG before = RefCountOf(recorder_.get());
  Ref<IConnectionPoint> again;
  ASSERT_EQ(container_->FindConnectionPoint(DIID__IquibVoiceRecEvents, again.put()), S_OK);
  EXPECT_EQ(again.get(), point_.get());
  EXPECT_EQ(RefCountOf(recorder_.get()), before + 1);

  // The way back from the point leads to the same container face the fixture obtained.
  Ref<IConnectionPointContainer> back;
  ASSERT_EQ(point_->GetConnectionPointContainer(back.put()), S_OK);
  EXPECT_EQ(back.get(), container_.get());
}

TEST_F(ConnectionTest, FindConnectionPointServesOnlyTheEventInterface) {
  struct Case {
    const char* name;
    const IID& iid;
  } cases[] = {{"IquibVoiceRec", IID_IquibVoiceRec},
               {"IDispatch", IID_IDispatch},
               {"IUnknown", IID_IUnknown},
               {"IConnectionPoint", IID_IConnectionPoint},
               {"other", kOtherIid}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The out pointer is preset to a non-null junk value, so the test sees that a refusal writes
    // null rather than leaving the pointer as it was.
    auto* out = reinterpret_cast<IConnectionPoint*>(0x1);
    EXPECT_EQ(container_->FindConnectionPoint(c.iid, &out), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(ConnectionTest, FindConnectionPointRefusesAMissingOutPointerOrIid) {
  EXPECT_EQ(container_->FindConnectionPoint(DIID__IquibVoiceRecEvents, nullptr), E_POINTER);
  // A caller through the operation table passing no IID at all.
  using Find = HRESULT (*)(IConnectionPointContainer*, const IID*, IConnectionPoint**);
  // Entry 4 of the container's table is FindConnectionPoint, after the three IUnknown entries and
  // EnumConnectionPoints. Calling it raw lets a null IID through, which the C++ reference
  // parameter could not carry.
  auto find = (*reinterpret_cast<Find**>(container_.get()))[4];
  auto* out = reinterpret_cast<IConnectionPoint*>(0x1);
  EXPECT_EQ(find(container_.get(), nullptr, &out), E_POINTER);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ConnectionTest, TheConnectionMapLocatesTheOneConnectionPoint) {
  int count = 0;
  // One entry, then -1 ending the list. The entry is the byte offset from the container face to
  // the point face. A null count pointer is accepted and yields the same static array.
  const LONG* map = GetConnectionMap(&count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(map[1], -1);
  EXPECT_EQ(reinterpret_cast<char*>(container_.get()) + map[0], reinterpret_cast<char*>(point_.get()));
  EXPECT_EQ(GetConnectionMap(nullptr), map);
}

TEST_F(ConnectionTest, EnumConnectionPointsDeliversTheConnectionPointOnce) {
  Ref<IEnumConnectionPoints> e;
  ASSERT_EQ(container_->EnumConnectionPoints(e.put()), S_OK);
  IConnectionPoint* got = nullptr;
  // The single point is delivered with a reference of its own, which the test must release; the
  // second Next reports S_FALSE and writes null.
  ASSERT_EQ(e->Next(1, &got, nullptr), S_OK);
  EXPECT_EQ(got, point_.get());
  got->Release();
  got = nullptr;
  EXPECT_EQ(e->Next(1, &got, nullptr), S_FALSE);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(container_->EnumConnectionPoints(nullptr), E_POINTER);
}

TEST_F(ConnectionTest, AConnectionPointEnumeratorKeepsTheRecorderAlive) {
  IEnumConnectionPoints* e = nullptr;
  ASSERT_EQ(container_->EnumConnectionPoints(&e), S_OK);
  ULONG held = RefCountOf(recorder_.get());
  // Five references in all: the fixture's three (recorder, container, point) plus two taken by the
  // enumerator.
  EXPECT_EQ(held, 3u + 2u) << "the recorder, the container, the point, and the enumerator's two";
  IConnectionPoint* delivered = nullptr;
  ASSERT_EQ(e->Next(1, &delivered, nullptr), S_OK);
  // The object count is read after the point has been delivered, so the releases that follow can
  // be measured against it.
  std::size_t live = quibtest::LiveAllocations(Allocator::Object);
  point_.reset();
  container_.reset();
  recorder_.reset();
  // Dropping every fixture reference frees nothing, because the enumerator and the delivered point
  // still hold the recorder.
  EXPECT_EQ(quibtest::LiveAllocations(Allocator::Object), live) << "the recorder must survive";
  EXPECT_EQ(Locks(), 2);  // the recorder and the enumerator
  // With the enumerator gone, only the delivered point still keeps the recorder; releasing it
  // drops the lock count to zero and frees three objects.
  e->Release();
  EXPECT_EQ(Locks(), 1);
  delivered->Release();
  EXPECT_EQ(Locks(), 0);
  EXPECT_EQ(quibtest::LiveAllocations(Allocator::Object), live - 3) << "recorder, enumerator, its array";
}

TEST_F(ConnectionTest, AFailedEnumConnectionPointsLeavesNothingBehind) {
  ULONG refs = RefCountOf(recorder_.get());
  // Fails the nth object allocation for n = 1, 2, … until the call succeeds. Each failing round
  // must return E_OUTOFMEMORY with a null out, no extra lock and no extra reference on the
  // recorder; ten rounds is the bound.
  for (unsigned n = 1;; ++n) {
    SCOPED_TRACE(n);
    quibtest::FailAllocation(Allocator::Object, n);
    auto* out = reinterpret_cast<IEnumConnectionPoints*>(0x1);
    HRESULT hr = container_->EnumConnectionPoints(&out);
    quibtest::ClearAllocationFaults();
    if (hr == S_OK) {
      out->Release();
      break;
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Locks(), 1);
    EXPECT_EQ(RefCountOf(recorder_.get()), refs);
    ASSERT_LT(n, 10u);
  }
}

// ---- connection point ----

TEST_F(ConnectionTest, TheConnectionPointAnswersOnlyItselfFromItsOwnQueryInterface) {
  struct Case {
    const char* name;
    const IID& iid;
    bool answered;
  } cases[] = {{"IUnknown", IID_IUnknown, true},
               {"IConnectionPoint", IID_IConnectionPoint, true},
               {"IDispatch", IID_IDispatch, false},
               {"IquibVoiceRec", IID_IquibVoiceRec, false},
               {"IConnectionPointContainer", IID_IConnectionPointContainer, false},
               {"events", DIID__IquibVoiceRecEvents, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* out = reinterpret_cast<void*>(0x1);
    // IUnknown and IConnectionPoint are answered with the point's own pointer and one reference.
    // With a null out pointer, answered IIDs give E_POINTER while the others still give
    // E_NOINTERFACE, so the IID is judged before the out pointer.
    HRESULT hr = point_->QueryInterface(c.iid, &out);
    if (c.answered) {
      EXPECT_EQ(hr, S_OK);
      EXPECT_EQ(out, static_cast<void*>(point_.get()));
      static_cast<IUnknown*>(out)->Release();
      EXPECT_EQ(point_->QueryInterface(c.iid, nullptr), E_POINTER);
    } else {
      EXPECT_EQ(hr, E_NOINTERFACE);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(point_->QueryInterface(c.iid, nullptr), E_NOINTERFACE);
    }
  }
}

TEST_F(ConnectionTest, GetConnectionInterfaceReportsTheEventInterface) {
  IID iid{};
  EXPECT_EQ(point_->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, DIID__IquibVoiceRecEvents);
  // Both getters refuse a null out pointer before writing anything.
  EXPECT_EQ(point_->GetConnectionInterface(nullptr), E_POINTER);
  EXPECT_EQ(point_->GetConnectionPointContainer(nullptr), E_POINTER);
}

// Advise queries the sink for the event interface. A refusal maps to CONNECT_E_CANNOTCONNECT, any
// other failure code is passed through unchanged, and a success that hands back no pointer is
// treated as a refusal.
TEST_F(ConnectionTest, AdviseAcceptsOnlyASinkThatGivesTheEventInterface) {
  struct Case {
    const char* name;
    TestSink::Answer answer;
    HRESULT expected;
  } cases[] = {{"refuses", TestSink::Answer::Refuse, CONNECT_E_CANNOTCONNECT},
               {"fails", TestSink::Answer::Fail, E_FAIL},
               {"succeeds without a pointer", TestSink::Answer::NullSuccess, CONNECT_E_CANNOTCONNECT},
               {"gives it", TestSink::Answer::Events, S_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSink sink;
    sink.answer = c.answer;
    // The preset cookie shows that every failure writes 0 into it.
    DWORD cookie = 0xDEAD;
    EXPECT_EQ(point_->Advise(&sink, &cookie), c.expected);
    if (c.expected == S_OK) {
      EXPECT_NE(cookie, 0u);
      // Two references: the test's own, plus the one the query returned, which the list keeps.
      EXPECT_EQ(sink.refs, 2u) << "the list holds the event interface's reference";
      EXPECT_EQ(point_->Unadvise(cookie), S_OK);
    } else {
      EXPECT_EQ(cookie, 0u);
    }
    // In every case the sink ends where it began, with one reference: the list's reference on
    // success goes with Unadvise, and on failure the query's reference is released.
    EXPECT_EQ(sink.refs, 1u);
  }
}

TEST_F(ConnectionTest, AdviseWithAMissingSinkOrCookieWritesNothing) {
  TestSink sink;
  DWORD cookie = 0xDEAD;
  // A null sink leaves the cookie untouched. A null cookie is caught before the sink is queried at
  // all.
  EXPECT_EQ(point_->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(cookie, 0xDEADu);
  EXPECT_EQ(point_->Advise(&sink, nullptr), E_POINTER);
  EXPECT_EQ(sink.queries, 0u);
  EXPECT_EQ(sink.refs, 1u);
}

TEST_F(ConnectionTest, AdviseWithoutMemoryForTheListReleasesTheSink) {
  TestSink first, second;
  Advise(first);
  // The first sink already holds a connection before the fault is set, so only the second sink
  // needs a new list allocation from the runtime heap. When that allocation fails, Advise answers
  // CONNECT_E_ADVISELIMIT, writes a cookie of 0 and releases the queried reference; the first
  // connection stays intact.
  quibtest::FailAllocation(Allocator::RuntimeHeap, 1);
  DWORD cookie = 0xDEAD;
  EXPECT_EQ(point_->Advise(&second, &cookie), CONNECT_E_ADVISELIMIT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(second.refs, 1u);
  Ref<IEnumConnections> e(Connections());
  EXPECT_EQ(Drain(e.get()).size(), 1u);
  e.reset();
  Close();
  EXPECT_EQ(first.refs, 1u);
}

TEST_F(ConnectionTest, TheSameSinkTwiceIsTwoConnectionsWithOneCookie) {
  TestSink sink;
  DWORD a = Advise(sink);
  DWORD b = Advise(sink);
  // Advising one sink twice makes two records that share one cookie. The sink then holds 3
  // references: the test's and one per record.
  EXPECT_EQ(a, b);
  EXPECT_EQ(sink.refs, 3u);
  {
    Ref<IEnumConnections> e(Connections());
    auto records = Drain(e.get());
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
      EXPECT_EQ(r.pUnk, AsUnknown(&sink));
      EXPECT_EQ(r.dwCookie, a);
    }
  }
  // Each Unadvise of the shared cookie removes just one record; the third call finds none left.
  EXPECT_EQ(point_->Unadvise(a), S_OK);
  EXPECT_EQ(sink.refs, 2u);
  EXPECT_EQ(point_->Unadvise(a), S_OK);
  EXPECT_EQ(sink.refs, 1u);
  EXPECT_EQ(point_->Unadvise(a), CONNECT_E_NOCONNECTION);
}

TEST_F(ConnectionTest, UnadviseOfACookieNoSlotHoldsChangesNothing) {
  TestSink sink;
  DWORD cookie = Advise(sink);
  // Neither a zero cookie nor one with a flipped bit matches a record, and such a call touches no
  // reference.
  EXPECT_EQ(point_->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point_->Unadvise(cookie ^ 0x10), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(sink.refs, 2u);
  EXPECT_EQ(point_->Unadvise(cookie), S_OK);
  EXPECT_EQ(point_->Unadvise(cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(sink.refs, 1u);
}

TEST_F(ConnectionTest, UnadviseReleasesTheSinkAfterItLeftTheList) {
  TestSink sink;
  DWORD cookie = Advise(sink);
  bool listedDuringRelease = true;
  // The sink looks at the connections from inside the Release that Unadvise makes.
  class ProbingSink final : public IUnknown {
   public:
    IConnectionPoint* point = nullptr;
    bool* listed = nullptr;
    ULONG refs = 1;
    // Always answers with itself and one reference, so Advise's query for the event interface
    // succeeds.
    HRESULT QueryInterface(REFIID, void** out) override {
      *out = this;
      ++refs;
      return S_OK;
    }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override {
      if (refs == 2 && point) {
        IEnumConnections* e = nullptr;
        point->EnumConnections(&e);
        CONNECTDATA r;
        ULONG fetched = 0;
        e->Next(1, &r, &fetched);
        *listed = fetched != 0;
        if (fetched) r.pUnk->Release();
        e->Release();
      }
      return --refs;
    }
  } probing;
  probing.point = point_.get();
  probing.listed = &listedDuringRelease;
  DWORD probed = 0;
  ASSERT_EQ(point_->Advise(&probing, &probed), S_OK);
  // The other sink is removed first, so any record seen during the probe could only be the probing
  // sink's own. Seeing none shows that the slot is cleared before the sink is released.
  ASSERT_EQ(point_->Unadvise(cookie), S_OK);  // the other sink first
  EXPECT_EQ(point_->Unadvise(probed), S_OK);
  EXPECT_FALSE(listedDuringRelease);
  EXPECT_EQ(probing.refs, 1u);
  EXPECT_EQ(sink.refs, 1u);
}

TEST_F(ConnectionTest, TheLastReleaseOfTheRecorderReleasesEverySinkOnce) {
  std::array<TestSink, 5> sinks;
  for (auto& s : sinks) Advise(s);
  Close();
  for (auto& s : sinks) {
    EXPECT_EQ(s.refs, 1u);
    // Each of the five sinks ends with one reference, and its releases exactly match its AddRefs.
    EXPECT_EQ(s.releases, s.addRefs);
  }
}

// Sinks that call back into the connection point from their Release while the
// recorder goes: each round is one fresh recorder whose point is its only
// reference, with the calling sink in the inline slot or in a full array.
TEST_F(ConnectionTest, SinksThatUnadviseOrAdviseWhileTheRecorderReleasesThem) {
  enum class Action { UnadviseItself, AdviseAnother };
  struct Case {
    Action action;
    int connected;
  };
  const Case cases[] = {{Action::UnadviseItself, 1}, {Action::UnadviseItself, 4}, {Action::UnadviseItself, 5},
                        {Action::AdviseAnother, 1},  {Action::AdviseAnother, 4},  {Action::AdviseAnother, 5}};
  // Cases 1, 4 and 5 put the calling sink in the inline slot, in a full four-slot array, and in
  // the array after it has grown.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.action == Action::UnadviseItself ? "unadvise" : "advise") << " with "
                                    << c.connected);
    Ref<IConnectionPoint> point;
    {
      Ref<IquibVoiceRec> recorder;
      Ref<IConnectionPointContainer> container;
      ASSERT_EQ(CreateRecorderInstance(nullptr, IID_IquibVoiceRec, recorder.put_void()), S_OK);
      ASSERT_EQ(recorder->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
      ASSERT_EQ(container->FindConnectionPoint(DIID__IquibVoiceRecEvents, point.put()), S_OK);
    }
    std::array<TestSink, 5> sinks;
    TestSink late;
    std::array<DWORD, 5> cookies{};
    for (int i = 0; i < c.connected; ++i) ASSERT_EQ(point->Advise(&sinks[i], &cookies[i]), S_OK);
    const DWORD cookie = cookies[0];
    // The callback has to use a raw pointer, because `point` is in the middle of being reset when
    // the callback runs.
    IConnectionPoint* raw = point.get();  // the recorder lives on until its teardown ends
    bool called = false;
    HRESULT answer = E_FAIL;
    // The `called` flag makes only the first Release act. Releases made later during the teardown
    // must not call back into the point again.
    sinks[0].onRelease = [&](TestSink&) {
      if (called) return;
      called = true;
      DWORD lateCookie = 0;
      answer = c.action == Action::UnadviseItself ? raw->Unadvise(cookie) : raw->Advise(&late, &lateCookie);
    };
    // Dropping the last reference runs the recorder's teardown, which releases every connected
    // sink, including sinks[0] with its callback.
    point.reset();
    EXPECT_TRUE(called);
    if (c.action == Action::UnadviseItself)
      EXPECT_EQ(answer, CONNECT_E_NOCONNECTION) << "the list was detached before the first Release";
    else
      EXPECT_EQ(answer, S_OK);
    for (int i = 0; i < c.connected; ++i) EXPECT_EQ(sinks[i].refs, 1u) << "sink " << i;
    EXPECT_EQ(late.refs, 1u) << "a sink advised during the teardown is released too";
    // The callback is cleared before the sinks and captured locals go out of scope.
    sinks[0].onRelease = nullptr;
  }
  // A lock count of 1 means every per-round recorder was freed and only the fixture's remains.
  EXPECT_EQ(Locks(), 1) << "every recorder but the fixture's went";
}

// ---- EnumConnections ----

TEST_F(ConnectionTest, EnumConnectionsWithASinkThatAdvisesFromItsAddRef) {
  std::array<TestSink, 4> s;
  for (auto& sink : s) Advise(sink);  // the four-slot array is full
  TestSink late;
  bool called = false;
  // The snapshot's AddRef on s[0] triggers an Advise, which grows the list while the snapshot is
  // being filled.
  s[0].onAddRef = [&](TestSink&) {
    if (called) return;
    called = true;
    DWORD cookie = 0;
    EXPECT_EQ(point_->Advise(&late, &cookie), S_OK);  // the array doubles
  };
  Ref<IEnumConnections> e(Connections());
  s[0].onAddRef = nullptr;
  ASSERT_TRUE(called);
  auto records = Drain(e.get());
  // The snapshot holds only the four records it was sized for. The late sink is not among them,
  // and its 2 references are the test's and the list's.
  ASSERT_EQ(records.size(), 4u) << "the snapshot covers the slots it was sized for";
  for (int i = 0; i < 4; ++i) EXPECT_EQ(records[i].pUnk, AsUnknown(&s[i]));
  e.reset();
  EXPECT_EQ(late.refs, 2u);
  Close();
  for (auto& sink : s) EXPECT_EQ(sink.refs, 1u);
  EXPECT_EQ(late.refs, 1u);
}

TEST_F(ConnectionTest, EnumConnectionsOnNoSinksIsAnEmptyEnumerator) {
  Ref<IEnumConnections> e(Connections());
  CONNECTDATA r;
  ULONG fetched = 7;
  // On an empty enumerator, Next reports S_FALSE and writes a fetched count of 0. Skip(0) still
  // succeeds, while Skip(1) reports S_FALSE.
  EXPECT_EQ(e->Next(1, &r, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(e->Skip(0), S_OK);
  EXPECT_EQ(e->Skip(1), S_FALSE);
  EXPECT_EQ(point_->EnumConnections(nullptr), E_POINTER);
}

TEST_F(ConnectionTest, EnumConnectionsListsTheRemainingSinksInSlotOrderWithoutGaps) {
  std::array<TestSink, 5> s;
  std::array<DWORD, 5> cookies;
  for (int i = 0; i < 5; ++i) cookies[i] = Advise(s[i]);
  point_->Unadvise(cookies[0]);
  point_->Unadvise(cookies[3]);
  Ref<IEnumConnections> e(Connections());
  // After slots 0 and 3 are emptied, each remaining sink has 3 references: the test's, the list's
  // and the snapshot's. The records come back in slot order 1, 2, 4 with their original cookies.
  for (int i : {1, 2, 4}) EXPECT_EQ(s[i].refs, 3u) << "list and snapshot hold it";
  auto records = Drain(e.get());
  ASSERT_EQ(records.size(), 3u);
  int expected[] = {1, 2, 4};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(records[k].pUnk, AsUnknown(&s[expected[k]]));
    EXPECT_EQ(records[k].dwCookie, cookies[expected[k]]);
  }
  e.reset();
  for (int i : {1, 2, 4}) EXPECT_EQ(s[i].refs, 2u);
  for (int i : {0, 3}) EXPECT_EQ(s[i].refs, 1u);
  Close();
  for (auto& sink : s) EXPECT_EQ(sink.refs, 1u);
}

TEST_F(ConnectionTest, EnumConnectionsIsASnapshot) {
  TestSink a, b, c;
  DWORD ca = Advise(a);
  Advise(b);
  // The snapshot is taken before `a` is unadvised and `c` advised. It therefore still lists a and
  // b, and it keeps `a` alive on its own.
  Ref<IEnumConnections> e(Connections());
  point_->Unadvise(ca);
  Advise(c);
  EXPECT_EQ(a.refs, 2u) << "the snapshot keeps the unadvised sink alive";
  auto records = Drain(e.get());
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].pUnk, AsUnknown(&a));
  EXPECT_EQ(records[1].pUnk, AsUnknown(&b));
  e.reset();
  EXPECT_EQ(a.refs, 1u);
  Close();
  EXPECT_EQ(b.refs, 1u);
  EXPECT_EQ(c.refs, 1u);
}

TEST_F(ConnectionTest, ACloneOutlivesTheEnumeratorItWasClonedFrom) {
  TestSink a, b;
  Advise(a);
  Advise(b);
  Ref<IEnumConnections> clone;
  {
    Ref<IEnumConnections> e(Connections());
    CONNECTDATA r;
    ASSERT_EQ(e->Next(1, &r, nullptr), S_OK);
    r.pUnk->Release();
    // The clone is made after one Next, so it continues at the second record. The lock count is 3:
    // the recorder and two enumerators.
    ASSERT_EQ(e->Clone(clone.put()), S_OK);
    EXPECT_EQ(Locks(), 3);  // the recorder and two enumerators
  }
  // The source's Ref is gone but the lock count stays 3, because the clone holds its source, and
  // the source holds the array. That array is also why `a` still has 3 references: test, list and
  // array.
  EXPECT_EQ(Locks(), 3) << "the clone holds its source, the array's owner";
  EXPECT_EQ(a.refs, 3u) << "the source's array lives on for the clone";
  auto records = Drain(clone.get());
  ASSERT_EQ(records.size(), 1u) << "the clone continues where its source was";
  EXPECT_EQ(records[0].pUnk, AsUnknown(&b));
  // Reset sends the clone back to the start of the shared array, so both records come back.
  clone->Reset();
  EXPECT_EQ(Drain(clone.get()).size(), 2u);
  clone.reset();
  EXPECT_EQ(a.refs, 2u);
  EXPECT_EQ(b.refs, 2u);
  Close();
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(b.refs, 1u);
}

TEST_F(ConnectionTest, AFailedEnumConnectionsLeavesNothingBehind) {
  TestSink a, b;
  Advise(a);
  Advise(b);
  for (unsigned n = 1;; ++n) {
    SCOPED_TRACE(n);
    // Same fault loop as for the connection-point enumerator. Each failing round must leave no
    // lock and no extra sink reference, so `a` and `b` keep exactly 2 each (test and list).
    quibtest::FailAllocation(Allocator::Object, n);
    auto* out = reinterpret_cast<IEnumConnections*>(0x1);
    HRESULT hr = point_->EnumConnections(&out);
    quibtest::ClearAllocationFaults();
    if (hr == S_OK) {
      out->Release();
      break;
    }
    EXPECT_EQ(hr, E_OUTOFMEMORY);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Locks(), 1);
    EXPECT_EQ(a.refs, 2u);
    EXPECT_EQ(b.refs, 2u);
    ASSERT_LT(n, 10u);
  }
  EXPECT_EQ(a.refs, 2u);
  Close();
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(b.refs, 1u);
}

// ---- enumerator behaviour ----

class ThreeConnections : public ConnectionTest {
 protected:
  // Three sinks are advised and one snapshot enumerator is taken, which the tests then move around
  // with Reset, Skip and Clone.
  void SetUp() override {
    ConnectionTest::SetUp();
    for (auto& s : sinks_) Advise(s);
    *e_.put() = Connections();
  }
  // The enumerator goes before the base TearDown checks the lock count. The sinks_ members outlive
  // that TearDown, so the recorder's release of them happens while they still exist.
  void TearDown() override {
    e_.reset();
    ConnectionTest::TearDown();
  }
  ULONG Next(ULONG count) {
    std::array<CONNECTDATA, 8> out{};
    // Preset to 99 so the tests see that Next always writes the count. References are released
    // only when Next did not fail, and the 8-slot buffer caps the counts the tests may ask for.
    ULONG fetched = 99;
    last_ = e_->Next(count, out.data(), &fetched);
    for (ULONG i = 0; i < fetched && last_ >= 0; ++i) out[i].pUnk->Release();
    return fetched;
  }
  std::array<TestSink, 3> sinks_;
  Ref<IEnumConnections> e_;
  HRESULT last_ = S_OK;
};

TEST_F(ThreeConnections, NextDeliversWhatIsLeftAndSaysWhetherItWasEnough) {
  struct Case {
    ULONG skipFirst;
    ULONG count;
    ULONG fetched;
    HRESULT result;
  } cases[] = {{0, 0, 0, S_OK}, {0, 2, 2, S_OK}, {0, 3, 3, S_OK}, {0, 5, 3, S_FALSE},
               {1, 2, 2, S_OK}, {1, 3, 2, S_FALSE}, {3, 1, 0, S_FALSE}, {3, 0, 0, S_OK}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "skip " << c.skipFirst << " next " << c.count);
    e_->Reset();
    e_->Skip(c.skipFirst);
    EXPECT_EQ(Next(c.count), c.fetched);
    EXPECT_EQ(last_, c.result);
  }
  // Each sink ends at 3 references (test, list and snapshot), so each delivery added exactly the
  // one reference that Next() released.
  for (auto& s : sinks_) EXPECT_EQ(s.refs, 3u) << "each delivered record carried one reference";
}

TEST_F(ThreeConnections, NextNeedsAFetchedPointerUnlessItAsksForOne) {
  CONNECTDATA r{};
  // A null fetched pointer is accepted only when exactly one record is asked for. A null record
  // array is refused even when a fetched pointer is given.
  EXPECT_EQ(e_->Next(0, &r, nullptr), E_POINTER);
  EXPECT_EQ(e_->Next(2, &r, nullptr), E_POINTER);
  EXPECT_EQ(e_->Next(1, nullptr, nullptr), E_POINTER);
  ULONG fetched = 0;
  EXPECT_EQ(e_->Next(1, nullptr, &fetched), E_POINTER);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(e_->Next(1, &r, nullptr), S_OK);
    EXPECT_EQ(r.pUnk, AsUnknown(&sinks_[i]));
    r.pUnk->Release();
  }
  EXPECT_EQ(e_->Next(1, &r, nullptr), S_FALSE);
}

TEST_F(ThreeConnections, SkipStopsAtTheEnd) {
  struct Case {
    ULONG count;
    HRESULT result;
    ULONG leftAfter;
  } cases[] = {{0, S_OK, 3}, {2, S_OK, 1}, {3, S_OK, 0}, {4, S_FALSE, 0}, {0xFFFFFFFFu, S_FALSE, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    e_->Reset();
    EXPECT_EQ(e_->Skip(c.count), c.result);
    EXPECT_EQ(Next(8), c.leftAfter);
  }
  EXPECT_EQ(e_->Skip(0), S_OK) << "also on an exhausted enumerator";
}

TEST_F(ThreeConnections, ResetAndClonesMoveIndependently) {
  EXPECT_EQ(Next(3), 3u);
  EXPECT_EQ(e_->Reset(), S_OK);
  CONNECTDATA r;
  ASSERT_EQ(e_->Next(1, &r, nullptr), S_OK);
  EXPECT_EQ(r.pUnk, AsUnknown(&sinks_[0]));
  r.pUnk->Release();

  Ref<IEnumConnections> clone;
  ASSERT_EQ(e_->Clone(clone.put()), S_OK);
  ASSERT_EQ(clone->Next(1, &r, nullptr), S_OK);
  EXPECT_EQ(r.pUnk, AsUnknown(&sinks_[1])) << "the clone starts where its source stood";
  r.pUnk->Release();
  ASSERT_EQ(e_->Next(1, &r, nullptr), S_OK);
  EXPECT_EQ(r.pUnk, AsUnknown(&sinks_[1])) << "advancing the clone did not move the source";
  r.pUnk->Release();

  // The grandchild keeps working after both its ancestors' Refs are gone. The count of 3 means the
  // middle clone was freed while the original source lives on under the grandchild.
  Ref<IEnumConnections> grandchild;
  ASSERT_EQ(clone->Clone(grandchild.put()), S_OK);
  e_.reset();
  clone.reset();
  ASSERT_EQ(grandchild->Next(1, &r, nullptr), S_OK);
  EXPECT_EQ(r.pUnk, AsUnknown(&sinks_[2]));
  r.pUnk->Release();
  EXPECT_EQ(Locks(), 3) << "the recorder, the grandchild and the source it holds; the middle clone is gone";
}

TEST_F(ThreeConnections, CloneRefusesAMissingOutPointerAndRunsOutOfMemoryCleanly) {
  EXPECT_EQ(e_->Clone(nullptr), E_POINTER);
  quibtest::FailAllocation(Allocator::Object, 1);
  auto* out = reinterpret_cast<IEnumConnections*>(0x1);
  // A clone that fails leaves a null out pointer, no extra lock (still the recorder plus e_), and
  // no reference taken on its source.
  EXPECT_EQ(e_->Clone(&out), E_OUTOFMEMORY);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Locks(), 2);
  EXPECT_EQ(RefCountOf(e_.get()), 1u);
}

TEST_F(ThreeConnections, AnEnumeratorAnswersItsOwnInterfaceOnly) {
  struct Case {
    const char* name;
    const IID& iid;
    bool answered;
  } cases[] = {{"IUnknown", IID_IUnknown, true},
               {"IEnumConnections", IID_IEnumConnections, true},
               {"IEnumConnectionPoints", IID_IEnumConnectionPoints, false},
               {"IDispatch", IID_IDispatch, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(e_->QueryInterface(c.iid, &out), c.answered ? S_OK : E_NOINTERFACE);
    if (c.answered) {
      EXPECT_EQ(out, static_cast<void*>(e_.get()));
      // Releases the extra reference that the successful query added; the enumerator answers with
      // its own pointer, so e_ is the same object.
      e_->Release();
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
}

TEST_F(ConnectionTest, TheLockCountIsOneHigherForEveryLiveEnumerator) {
  TestSink a;
  Advise(a);
  std::vector<IUnknown*> held;
  LONG base = Locks();
  for (int i = 0; i < 3; ++i) {
    IEnumConnections* c = nullptr;
    // Each iteration makes three enumerators of the two kinds, a snapshot, its clone and a
    // connection-point enumerator, and the lock count rises by one for each.
    ASSERT_EQ(point_->EnumConnections(&c), S_OK);
    IEnumConnections* clone = nullptr;
    ASSERT_EQ(c->Clone(&clone), S_OK);
    IEnumConnectionPoints* p = nullptr;
    ASSERT_EQ(container_->EnumConnectionPoints(&p), S_OK);
    held.push_back(c);
    held.push_back(clone);
    held.push_back(p);
    EXPECT_EQ(Locks(), base + 3 * (i + 1));
  }
  // Releasing in reverse order lowers the count by exactly one per release. This holds even though
  // the clone, released before its source, holds that source.
  while (!held.empty()) {
    held.back()->Release();
    held.pop_back();
    EXPECT_EQ(Locks(), base + static_cast<LONG>(held.size()));
  }
  EXPECT_EQ(a.refs, 2u);
  Close();
  EXPECT_EQ(a.refs, 1u);
}

// ---- the generic enumerator itself ----

TEST_F(ConnectionTest, AnEnumeratorWithoutAnArrayFailsNext) {
  ConnectionPointEnumerator* e = nullptr;
  // An enumerator fresh from CreateEnumerator already holds a lock but has no array, so Next on it
  // fails with E_FAIL. It starts with no references: after one query, Release returns 0 and the
  // lock goes again.
  ASSERT_EQ(ConnectionPointEnumerator::CreateEnumerator(&e), S_OK);
  EXPECT_EQ(Locks(), 2);
  IEnumConnectionPoints* face = nullptr;
  ASSERT_EQ(e->QueryInterface(IID_IEnumConnectionPoints, reinterpret_cast<void**>(&face)), S_OK);
  IConnectionPoint* out = nullptr;
  ULONG fetched = 0;
  EXPECT_EQ(face->Next(1, &out, &fetched), E_FAIL);
  EXPECT_EQ(face->Release(), 0u);
  EXPECT_EQ(Locks(), 1);
}

TEST_F(ConnectionTest, ModesDecideWhatAnEnumeratorHoldsAndDrops) {
  struct Case {
    const char* name;
    DWORD mode;
    ULONG refsWhileAlive;  // per element, beyond the test's own
  } cases[] = {{"share", ShareMode, 0}, {"adopt", AdoptMode, 1}, {"copy", CopyMode, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestSink owner;
    std::array<TestSink, 2> s;
    ConnectionEnumerator* e = nullptr;
    ASSERT_EQ(ConnectionEnumerator::CreateEnumerator(&e), S_OK);
    CONNECTDATA local[2] = {{&s[0], 10}, {&s[1], 20}};
    CONNECTDATA* array = local;
    if (c.mode == AdoptMode) {
      // The adopted array must come from the object allocator, because the enumerator disposes of
      // it; the count at the end shows it gone.
      array = static_cast<CONNECTDATA*>(ObjectAlloc(sizeof local));
      for (int i = 0; i < 2; ++i) {
        array[i] = local[i];
        s[i].AddRef();  // the references handed over with the array
      }
    }
    // Read after creation and, in adopt mode, after the array's allocation, but before InitData.
    std::size_t live = quibtest::LiveAllocations(Allocator::Object);
    // InitData takes the range from first to one past last, an owner and a mode. It adds one
    // reference to the owner, which its final Release gives back.
    ASSERT_EQ(e->InitData(array, array + 2, &owner, c.mode), S_OK);
    EXPECT_EQ(owner.refs, 2u);
    for (auto& sink : s) EXPECT_EQ(sink.refs, 1u + c.refsWhileAlive);
    IEnumConnections* face = nullptr;
    ASSERT_EQ(e->QueryInterface(IID_IEnumConnections, reinterpret_cast<void**>(&face)), S_OK);
    CONNECTDATA r{};
    ASSERT_EQ(face->Next(1, &r, nullptr), S_OK);
    EXPECT_EQ(r.dwCookie, 10u);
    r.pUnk->Release();
    face->Release();
    EXPECT_EQ(owner.refs, 1u);
    for (auto& sink : s) EXPECT_EQ(sink.refs, 1u);
    // The enumerator is gone, and with it an adopted array; a copy's own
    // array was made after `live` was read and is gone again.
    EXPECT_EQ(quibtest::LiveAllocations(Allocator::Object), live - 1 - (c.mode == AdoptMode ? 1 : 0));
  }
}

TEST_F(ConnectionTest, ACopyThatFindsNoMemoryHoldsNothing) {
  TestSink owner, sink;
  ConnectionEnumerator* e = nullptr;
  ASSERT_EQ(ConnectionEnumerator::CreateEnumerator(&e), S_OK);
  CONNECTDATA local[1] = {{&sink, 1}};
  quibtest::FailAllocation(Allocator::Object, 1);
  // When the copy's allocation fails, InitData has taken no reference on either the owner or the
  // element.
  EXPECT_EQ(e->InitData(local, local + 1, &owner, CopyMode), E_OUTOFMEMORY);
  quibtest::ClearAllocationFaults();
  EXPECT_EQ(owner.refs, 1u);
  EXPECT_EQ(sink.refs, 1u);
  // Destroy disposes of the never-queried enumerator directly, and its lock goes with it.
  e->Destroy();
  EXPECT_EQ(sink.refs, 1u);
  EXPECT_EQ(Locks(), 1);
}

TEST_F(ConnectionTest, CreateEnumeratorWithoutMemoryRaisesNoLock) {
  quibtest::FailAllocation(Allocator::Object, 1);
  ConnectionEnumerator* e = reinterpret_cast<ConnectionEnumerator*>(0x1);
  // When creation finds no memory, the out pointer is nulled and the lock count never rises.
  EXPECT_EQ(ConnectionEnumerator::CreateEnumerator(&e), E_OUTOFMEMORY);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(Locks(), 1);
}

}  // namespace
