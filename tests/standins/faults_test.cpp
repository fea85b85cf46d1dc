// The stand-ins' fault table as a test uses it: a named service call fails on
// its Nth call, once or from then on, each service in its own way; and reading
// a whole file, the service that every stand-in reads files through.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "nothing_left_alive.h"
#include "platform/automation.h"
#include "platform/errors.h"
#include "platform/heaps.h"
#include "platform/registry.h"
#include "platform/voicectl.h"
#include "platform/windowing.h"
#include "quibcore/audio.h"
#include "quibcore/files.h"
#include "quibtest/faults.h"
#include "quibtest/registry.h"
#include "scratch_files.h"

using quibtest::Service;

namespace {

// Each test gets the registry named ":memory:" in SetUp, and gets it again in TearDown before
// NothingLeftAlive::TearDown runs, so keys a test wrote under HKEY_CURRENT_USER are not carried
// into the next test.
class Faults : public quibtest::NothingLeftAlive {
 protected:
  void SetUp() override { quibtest::UseRegistry(":memory:"); }
  void TearDown() override {
    quibtest::UseRegistry(":memory:");
    NothingLeftAlive::TearDown();
  }
};

// One object allocation: whether it was handed out (and freed again).
bool Allocates() {
  void* block = ObjectAlloc(16);
  ObjectFree(block);
  return block != nullptr;
}

// Worked case: nth 3 once refuses only the third of six calls. Nth 3 persistent refuses the third
// call and every call after it, which gives four refusals. Each case is checked against counter
// differences, so the cases can share the service's running totals.
TEST_F(Faults, TheNthCallFailsOnceOrFromThenOn) {
  struct Case {
    unsigned nth;
    bool persistent;
    std::vector<bool> outcomes;  // of six calls in a row
  };
  const Case cases[] = {
      {1, false, {false, true, true, true, true, true}},
      {3, false, {true, true, false, true, true, true}},
      {3, true, {true, true, false, false, false, false}},
      {0, true, {true, true, true, true, true, true}},  // 0 arms nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "nth " << c.nth << (c.persistent ? " persistent" : " once"));
    // Both counters keep running across cases and tests. The expectations therefore compare
    // against these baselines rather than against zero.
    std::size_t calls = quibtest::Calls(Service::ObjectAlloc);
    std::size_t failed = quibtest::FailedCalls(Service::ObjectAlloc);
    quibtest::FailCall(Service::ObjectAlloc, c.nth, c.persistent);
    std::vector<bool> outcomes;
    for (int i = 0; i < 6; ++i) outcomes.push_back(Allocates());
    // Clearing comes before the checks so that a persistent fault cannot touch the final
    // Allocates. That call also adds one to Calls, which is why it runs after the two counter
    // checks.
    quibtest::ClearFaults();
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(quibtest::Calls(Service::ObjectAlloc) - calls, 6u);
    // The expected refusals are counted from the table row. For example, {3, true} has four false
    // entries, so FailedCalls must grow by exactly 4, and the nth 0 row must add none.
    auto refused = static_cast<std::size_t>(std::count(c.outcomes.begin(), c.outcomes.end(), false));
    EXPECT_EQ(quibtest::FailedCalls(Service::ObjectAlloc) - failed, refused);
    EXPECT_TRUE(Allocates()) << "cleared";
  }
}

// A persistent fault armed from the first RuntimeHeapAlloc call must leave ObjectAlloc and
// CoTaskMemAlloc handing out blocks. Only RtHeapAlloc returns null.
TEST_F(Faults, AFaultOfOneServiceLeavesTheOthersAlone) {
  quibtest::ScopedFault fault(Service::RuntimeHeapAlloc, 1, true);
  EXPECT_TRUE(Allocates());
  void* block = CoTaskMemAlloc(8);
  EXPECT_NE(block, nullptr);
  CoTaskMemFree(block);
  EXPECT_EQ(RtHeapAlloc(8), nullptr);
}

// ScopedFault disarms its fault when it is destroyed. A persistent fault that refused the call
// inside the block is therefore gone after the block.
TEST_F(Faults, AScopedFaultEndsWithItsScope) {
  {
    quibtest::ScopedFault fault(Service::ObjectAlloc, 1, true);
    EXPECT_FALSE(Allocates());
  }
  EXPECT_TRUE(Allocates());
}

// Every enumerator below Service::Count must map to a non-empty name that does not contain "no
// such". One exact name is also spot-checked.
TEST_F(Faults, EveryServiceHasAName) {
  for (int i = 0; i < static_cast<int>(Service::Count); ++i) {
    std::string name = quibtest::ServiceName(static_cast<Service>(i));
    EXPECT_FALSE(name.empty()) << i;
    EXPECT_EQ(name.find("no such"), std::string::npos) << i;
  }
  EXPECT_STREQ(quibtest::ServiceName(Service::RegSetValue), "RegSetValue");
}

// Each service, refused on its next call, fails as the platform would refuse
// it; the call after that succeeds again.
struct Refusal {
  // The service whose fault the case arms, and whose Calls and FailedCalls counters it reads.
  Service service;
  // Makes one call; true when it succeeded. Each cleans up after itself.
  std::function<bool()> call;
  // What the refused call left in the thread's last error (0: not checked).
  DWORD lastError;
};

// Creates (or opens) the key at path below parent.
HKEY MakeKey(HKEY parent, const char16_t* path) {
  // The return code is dropped. Callers close the returned handle themselves.
  HKEY key = 0;
  RegCreateKeyExW(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  return key;
}

// HKEY_CURRENT_USER\Faults is created if absent. It is the parent under which all the KeyCall
// cases work.
HKEY OpenTestKey() {
  HKEY key = 0;
  RegCreateKeyExW(HKEY_CURRENT_USER, u"Faults", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  return key;
}

// The test key is closed whatever the call returned, so a refused registry call still leaves no
// handle open. Only ERROR_SUCCESS counts as success.
bool KeyCall(const std::function<LONG(HKEY)>& call) {
  HKEY key = OpenTestKey();
  LONG rc = call(key);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

const DWORD kOne = 1;  // the value the cases write; outlives every case

std::vector<Refusal> Refusals() {
  // The lambdas capture this pointer by value and write its four bytes as a REG_DWORD. That is why
  // kOne must be a namespace-scope constant.
  const auto* data = reinterpret_cast<const BYTE*>(&kOne);
  return {
      {Service::ObjectAlloc, [] { return Allocates(); }, ERROR_NOT_ENOUGH_MEMORY},
      {Service::RuntimeHeapAlloc,
       [] {
         void* b = RtHeapAlloc(4);
         RtHeapFree(b);
         return b != nullptr;
       },
       ERROR_NOT_ENOUGH_MEMORY},
      {Service::PrivateHeapAlloc,
       [] {
         HANDLE heap = HeapCreate(0, 0, 0);
         if (heap) HeapDestroy(heap);
         return heap != nullptr;
       },
       ERROR_NOT_ENOUGH_MEMORY},
      {Service::TaskMemoryAlloc,
       [] {
         void* b = CoTaskMemAlloc(4);
         CoTaskMemFree(b);
         return b != nullptr;
       },
       ERROR_NOT_ENOUGH_MEMORY},
      {Service::RegCreateKey,
       [] {
         HKEY key = 0;
         // Success is judged from the return code alone. The handle is closed only if one came
         // back.
         LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, u"Faults\\New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                   nullptr);
         if (key) RegCloseKey(key);
         return rc == ERROR_SUCCESS;
       },
       ERROR_CANTWRITE},
      {Service::RegOpenKey,
       [] {
         HKEY key = 0;
         LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, u"Faults", 0, KEY_READ, &key);
         if (key) RegCloseKey(key);
         return rc == ERROR_SUCCESS;
       },
       ERROR_CANTREAD},
      {Service::RegSetValue, [=] { return KeyCall([=](HKEY k) { return RegSetValueExW(k, u"v", 0, REG_DWORD, data, 4); }); },
       ERROR_CANTWRITE},
      {Service::RegQueryValue,
       [=] {
         return KeyCall([=](HKEY k) {
           // The value is written first so that the query has something to find without a fault.
           // The write belongs to RegSetValue, so the fault armed on RegQueryValue's first call
           // lands on the query.
           RegSetValueExW(k, u"q", 0, REG_DWORD, data, 4);
           return RegQueryValueExW(k, u"q", nullptr, nullptr, nullptr, nullptr);
         });
       },
       ERROR_CANTREAD},
      {Service::RegDeleteValue,
       [=] {
         return KeyCall([=](HKEY k) {
           RegSetValueExW(k, u"d", 0, REG_DWORD, data, 4);
           return RegDeleteValueW(k, u"d");
         });
       },
       ERROR_CANTWRITE},
      {Service::RegDeleteKey,
       [] {
         return KeyCall([](HKEY k) {
           // The subkey is made first, through RegCreateKey, so that without a fault RegDeleteKeyW
           // has something to delete and the unfaulted run succeeds.
           RegCloseKey(MakeKey(k, u"Gone"));
           return RegDeleteKeyW(k, u"Gone");
         });
       },
       ERROR_CANTWRITE},
      {Service::RegDeleteTree,
       [] {
         return KeyCall([](HKEY k) {
           // Two levels are created so that RegDeleteTreeW removes a key that has a subkey.
           RegCloseKey(MakeKey(k, u"Tree\\Leaf"));
           return RegDeleteTreeW(k, u"Tree");
         });
       },
       ERROR_CANTWRITE},
      {Service::RegEnumKey,
       [] {
         return KeyCall([](HKEY k) {
           // A child is made so that index 0 exists. The length is given in characters and matches
           // the 64-element buffer.
           RegCloseKey(MakeKey(k, u"Child"));
           char16_t name[64];
           DWORD length = 64;
           return RegEnumKeyExW(k, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
         });
       },
       ERROR_CANTREAD},
      {Service::RegEnumValue,
       [=] {
         return KeyCall([=](HKEY k) {
           RegSetValueExW(k, u"e", 0, REG_DWORD, data, 4);
           char16_t name[64];
           DWORD length = 64;
           return RegEnumValueW(k, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
         });
       },
       ERROR_CANTREAD},
      {Service::RegQueryInfoKey,
       [] {
         return KeyCall([](HKEY k) {
           return RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr);
         });
       },
       ERROR_CANTREAD},
      {Service::CreateWindow,
       [] {
         // A 10 by 10 window with a null procedure; it is destroyed at once if it was made.
         HWND w = CreateWindowWithProc(nullptr, 0, 0, 0, 10, 10, 0, 0);
         if (w) DestroyWindow(w);
         return w != 0;
       },
       ERROR_NOT_ENOUGH_MEMORY},
      {Service::CreateVoiceControl,
       [] {
         // The spec is zeroed and only its size field is filled in before VoiceRecorder_Create
         // reads it.
         VoiceRecorderSpec spec{};
         spec.size = sizeof spec;
         HWND control = VoiceRecorder_Create(&spec);
         if (control) DestroyWindow(control);
         return control != 0;
       },
       ERROR_NOT_ENOUGH_MEMORY},
      {Service::LoadTypeLibrary,
       [] {
         // This case and the ReadFile case list lastError 0, so only their return value is checked
         // when they are refused.
         ITypeLib* lib = nullptr;
         HRESULT hr = LoadTypeLib(u"stdole2.tlb", &lib);
         if (lib) lib->Release();
         return hr == S_OK;
       },
       0},
      {Service::ReadFile,
       [] {
         std::vector<unsigned char> bytes;
         // The running executable is read through /proc/self/exe with a cap of 1 << 30 bytes. Only
         // FileRead::Read counts as success.
         return quibcore::ReadWholeFile("/proc/self/exe", std::size_t{1} << 30, bytes) == quibcore::FileRead::Read;
       },
       0},
  };
}

// For each service: it must succeed unfaulted, it must fail under a one-call fault, it must have
// advanced its counters, and it must succeed again once the scoped fault is gone.
TEST_F(Faults, EachServiceFailsAsThePlatformRefusesIt) {
  for (const Refusal& r : Refusals()) {
    SCOPED_TRACE(quibtest::ServiceName(r.service));
    ASSERT_TRUE(r.call()) << "succeeds without a fault";
    std::size_t calls = quibtest::Calls(r.service);
    {
      // The service's own call is the last of those the case makes.
      quibtest::ScopedFault fault(r.service, 1);
      // The error is cleared first so that a value left by the earlier successful call cannot
      // satisfy the lastError check.
      SetLastError(0);
      EXPECT_FALSE(r.call());
      if (r.lastError != 0) {
        EXPECT_EQ(GetLastError(), r.lastError);
      }
      EXPECT_EQ(quibtest::FailedCalls(r.service) > 0, true);
    }
    EXPECT_GT(quibtest::Calls(r.service), calls);
    EXPECT_TRUE(r.call()) << "succeeds once the fault is spent";
  }
}

// A value is stored under Kept\Below. A refused tree delete and a refused three-level create must
// then leave that value at 7 and create no A.
TEST_F(Faults, ARefusedRegistryWriteLeavesTheRegistryAsItWas) {
  HKEY key = MakeKey(HKEY_CURRENT_USER, u"Kept\\Below");
  const DWORD seven = 7;
  ASSERT_EQ(RegSetValueExW(key, u"n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4), ERROR_SUCCESS);
  {
    quibtest::ScopedFault fault(Service::RegDeleteTree, 1);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Kept"), ERROR_CANTWRITE);
  }
  {
    quibtest::ScopedFault fault(Service::RegCreateKey, 1);
    HKEY more = 0;
    // Three levels are asked for so that even a partial creation would show up when A is opened at
    // the end. The out handle must stay 0.
    EXPECT_EQ(RegCreateKeyExW(key, u"A\\B\\C", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &more, nullptr),
              ERROR_CANTWRITE);
    EXPECT_EQ(more, 0u);
  }
  DWORD value = 0, size = 4;
  EXPECT_EQ(RegQueryValueExW(key, u"n", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
  EXPECT_EQ(value, 7u);
  HKEY a = 0;
  EXPECT_EQ(RegOpenKeyExW(key, u"A", 0, KEY_READ, &a), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
}

// The returned SoundError tests true when probing failed. Its text must contain "cannot open" and
// is printed if it does not.
TEST_F(Faults, ARefusedSoundDeviceSaysSo) {
  quibtest::ScopedFault fault(Service::OpenSoundDevice, 1);
  quibcore::SoundError error = quibcore::ProbeSoundDevice("default", true, {});
  EXPECT_TRUE(error);
  EXPECT_NE(error.text.find("cannot open"), std::string::npos) << error.text;
}

// ---- Reading a whole file

class WholeFile : public quibtest::NothingLeftAlive {
 protected:
  // Creates the named file in this test's scratch directory with exactly the given bytes and
  // returns its path.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = scratch_.File(name);
    quibtest::WriteFile(path, bytes);
    return path;
  }
  quibtest::ScratchDir scratch_;
};

// The file holds five bytes, one of them NUL. A cap of 5 or 100 reads all 5 bytes. A cap of 4 or 0
// gives TooLarge.
TEST_F(WholeFile, ReadsUpToTheCallersCap) {
  std::string path = Write("whole.bin", std::string("ab\0cd", 5));
  struct Case {
    std::size_t cap;
    quibcore::FileRead result;
    std::size_t size;
  };
  for (const Case& c : {Case{5, quibcore::FileRead::Read, 5}, Case{100, quibcore::FileRead::Read, 5},
                        Case{4, quibcore::FileRead::TooLarge, 0}, Case{0, quibcore::FileRead::TooLarge, 0}}) {
    SCOPED_TRACE(c.cap);
    // The vector is prefilled so the size check shows that its contents are replaced rather than
    // appended to (a read gives 5, not 7) and emptied on TooLarge.
    std::vector<unsigned char> out = {9, 9};
    EXPECT_EQ(quibcore::ReadWholeFile(path, c.cap, out), c.result);
    EXPECT_EQ(out.size(), c.size);
  }
  std::vector<unsigned char> out;
  ASSERT_EQ(quibcore::ReadWholeFile(path, 5, out), quibcore::FileRead::Read);
  // Both sides are built with an explicit length of 5, so the embedded NUL is compared too.
  EXPECT_EQ(std::string(out.begin(), out.end()), std::string("ab\0cd", 5));
}

TEST_F(WholeFile, SaysWhyAFileCannotBeRead) {
  std::string empty = Write("empty.bin", "");
  std::string unreadable = Write("unreadable.bin", "x");
  // Mode 0 removes every permission bit. Whether the file can still be read is then checked with
  // access rather than assumed.
  chmod(unreadable.c_str(), 0);
  const bool root = access(unreadable.c_str(), R_OK) == 0;  // root reads it anyway
  struct Case {
    std::string path;
    quibcore::FileRead result;
  };
  // A path that continues below a regular file is expected to be Missing. A directory such as /tmp
  // is expected to be NotAFile.
  std::vector<Case> cases = {
      {empty, quibcore::FileRead::Read},
      {scratch_.File("no-such-file"), quibcore::FileRead::Missing},
      {empty + "/below", quibcore::FileRead::Missing},
      {"/tmp", quibcore::FileRead::NotAFile},
  };
  if (!root) cases.push_back({unreadable, quibcore::FileRead::CannotOpen});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Every outcome, including Read of the empty file, must leave the prefilled vector empty.
    std::vector<unsigned char> out = {1};
    EXPECT_EQ(quibcore::ReadWholeFile(c.path, 1 << 20, out), c.result);
    EXPECT_TRUE(out.empty());
  }
}

// ---- The fixture that checks that nothing is left alive

// A fixture object made by hand, as gtest makes one around each test.
struct Probe : quibtest::NothingLeftAlive {
  // TestBody is defined only so the fixture can be instantiated. Its checks fire when a Probe is
  // destroyed at the end of the function that made it.
  void TestBody() override {}
  using NothingLeftAlive::KeepsAlive;
};

// A global, because EXPECT_NONFATAL_FAILURE's statement cannot refer to local variables. The test
// destroys the window after the probe's check has fired.
HWND g_leftAlive = 0;

void LeaveAWindowAlive(bool onPurpose) {
  Probe probe;
  g_leftAlive = CreateWindowWithProc(nullptr, 0, 0, 0, 1, 1, 0, 0);
  // Declaring one window kept alive, with a reason, makes the probe's destruction report nothing.
  if (onPurpose) probe.KeepsAlive("windows", 1, "the test checks the fixture");
}

void ArmAFault() {
  Probe probe;
  // A persistent fault is armed and left armed. The probe's destruction must clear it, or the
  // following Allocates would fail.
  quibtest::FailCall(Service::ObjectAlloc, 1, true);
}

TEST(NothingLeftAliveFixture, NoticesWhatATestLeavesAliveUnlessItSaysSo) {
  // The probe must report a non-fatal failure whose message contains "windows alive".
  EXPECT_NONFATAL_FAILURE(LeaveAWindowAlive(false), "windows alive");
  DestroyWindow(g_leftAlive);
  LeaveAWindowAlive(true);
  DestroyWindow(g_leftAlive);
}

TEST(NothingLeftAliveFixture, ClearsTheFaultTableAfterEachTest) {
  ArmAFault();
  EXPECT_TRUE(Allocates());
}

}  // namespace
