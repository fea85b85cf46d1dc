// The core stand-in: allocation faults, private heaps, system information,
// module file names (critical sections: core_concurrency_test.cpp).
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/heaps.h"
#include "platform/loader.h"
#include "platform/sync.h"
#include "platform/sysinfo.h"
#include "quibtest/core.h"

using quibtest::Allocator;

// nth counts requests from the moment the fault is armed. A one-shot fault fails only that
// request, while a persistent one fails it and every later request. expectOk lists requests 1 to 3
// in order.
TEST(Allocators, FaultCountdownFailsTheNthRequestOnceOrPersistently) {
  struct Case {
    unsigned nth;
    bool persistent;
    std::vector<bool> expectOk;
  } cases[] = {
      {1, false, {false, true, true}},
      {2, false, {true, false, true}},
      {2, true, {true, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "nth " << c.nth << " persistent " << c.persistent);
    quibtest::FailAllocation(Allocator::Object, c.nth, c.persistent);
    std::vector<void*> blocks;
    for (bool ok : c.expectOk) {
      void* p = ObjectAlloc(16);
      EXPECT_EQ(p != nullptr, ok);
      if (!p) {
        // A refused allocation must set ERROR_NOT_ENOUGH_MEMORY.
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
      }
      blocks.push_back(p);
    }
    // A persistent fault would otherwise still be in force when the next case arms its own
    // countdown.
    quibtest::ClearAllocationFaults();
    for (void* p : blocks) ObjectFree(p);
  }
}

TEST(Allocators, LiveCountsFollowEachAllocator) {
  // Measured against the count before the test, not against zero.
  std::size_t before = quibtest::LiveAllocations(Allocator::RuntimeHeap);
  void* p = RtHeapAlloc(8);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(quibtest::LiveAllocations(Allocator::RuntimeHeap), before + 1);
  // The failed realloc returns null, and p stays the live, counted block. The retry then replaces
  // it, so the count stays at before + 1 rather than growing.
  quibtest::FailAllocation(Allocator::RuntimeHeap, 1);
  EXPECT_EQ(RtHeapRealloc(p, 64), nullptr);  // the old block stays valid
  p = RtHeapRealloc(p, 64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(quibtest::LiveAllocations(Allocator::RuntimeHeap), before + 1);
  RtHeapFree(p);
  EXPECT_EQ(quibtest::LiveAllocations(Allocator::RuntimeHeap), before);

  void* t = CoTaskMemAlloc(4);
  EXPECT_EQ(quibtest::LiveAllocations(Allocator::TaskMemory), 1u);
  CoTaskMemFree(t);
  // Freeing null must leave the task-memory count unchanged.
  CoTaskMemFree(nullptr);
  EXPECT_EQ(quibtest::LiveAllocations(Allocator::TaskMemory), 0u);
}

// Destroying the heap releases both of its blocks at once (2 live, then 0). A second destroy of
// the same handle fails with ERROR_INVALID_HANDLE and is not logged, so exactly two events remain.
TEST(PrivateHeaps, DestroyFreesEveryBlockAndIsLogged) {
  quibtest::ClearHeapEvents();
  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  EXPECT_NE(HeapAlloc(heap, 0, 10), nullptr);
  EXPECT_NE(HeapAlloc(heap, 0, 20), nullptr);
  EXPECT_EQ(quibtest::LiveAllocations(Allocator::PrivateHeap), 2u);
  EXPECT_TRUE(HeapDestroy(heap));
  EXPECT_EQ(quibtest::LiveAllocations(Allocator::PrivateHeap), 0u);
  EXPECT_FALSE(HeapDestroy(heap));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  auto events = quibtest::HeapEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, quibtest::HeapEvent::Created);
  EXPECT_EQ(events[1].kind, quibtest::HeapEvent::Destroyed);

  // When creation fails, no heap may be left counted as live.
  quibtest::FailAllocation(Allocator::PrivateHeap, 1);
  EXPECT_EQ(HeapCreate(0, 0, 0), nullptr);
  EXPECT_EQ(quibtest::LiveHeaps(), 0u);
}

TEST(SystemInformation, ReportsDefaultsAndOverrides) {
  OSVERSIONINFOW version{};
  // A zeroed struct has a size word of 0, which is refused.
  EXPECT_FALSE(GetVersionExW(&version));  // the size word must be set
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_TRUE(GetVersionExW(&version));
  // The default report is major version 3 on the CE platform, with the host's real processor
  // count.
  EXPECT_EQ(version.dwMajorVersion, 3u);
  EXPECT_EQ(version.dwPlatformId, VER_PLATFORM_WIN32_CE);
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  EXPECT_EQ(system.dwNumberOfProcessors, std::thread::hardware_concurrency());

  // The override's first, second and fourth fields are checked below as platform, major version
  // and processor count. The reset restores the defaults for later tests.
  quibtest::SetReportedSystem({VER_PLATFORM_WIN32_NT, 5, 1, 8});
  ASSERT_TRUE(GetVersionExW(&version));
  GetSystemInfo(&system);
  EXPECT_EQ(version.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(version.dwMajorVersion, 5u);
  EXPECT_EQ(system.dwNumberOfProcessors, 8u);
  quibtest::ResetReportedSystem();
}

TEST(Loader, RefusesMissingAndInvalidLibraries) {
  // A missing path gives ERROR_MOD_NOT_FOUND. An existing file that is not a library gives
  // ERROR_BAD_EXE_FORMAT. An address that was never returned as a module handle cannot be freed.
  EXPECT_EQ(LoadLibraryW(u"/nonexistent/lib.so"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(u"/etc/hostname"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&errno)));
}

TEST(Loader, ModuleFileNameNeverWritesPastItsBuffer) {
  WCHAR full[512];
  // With a null module the call returns the running program's path, an absolute path whose length
  // fits between 1 and 512.
  DWORD n = GetModuleFileNameW(nullptr, full, 512);
  ASSERT_GT(n, 1u);
  ASSERT_LT(n, 512u);
  EXPECT_EQ(full[0], u'/');

  WCHAR small[6];
  // Every WCHAR then reads 0x5555. With capacity 4 the call writes 3 characters and a nul at
  // small[3], returns 4, and sets ERROR_INSUFFICIENT_BUFFER. small[4] stays 0x5555.
  std::memset(small, 0x55, sizeof small);
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(small[3], 0);
  EXPECT_EQ(small[4], 0x5555);  // untouched past the capacity
  EXPECT_EQ(0, std::memcmp(small, full, 3 * sizeof(WCHAR)));
}
