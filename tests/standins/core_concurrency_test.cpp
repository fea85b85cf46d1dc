// The core stand-in's critical sections and atomic counters across threads
// (run under ThreadSanitizer with the other concurrency tests).
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/sync.h"

TEST(CriticalSections, AreReentrantAndExclusive) {
  CRITICAL_SECTION section;
  InitializeCriticalSection(&section);
  EnterCriticalSection(&section);
  EnterCriticalSection(&section);  // the same thread enters again
  LeaveCriticalSection(&section);
  LeaveCriticalSection(&section);

  LONG counter = 0;
  long plain = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        InterlockedIncrement(&counter);
        EnterCriticalSection(&section);
        ++plain;
        LeaveCriticalSection(&section);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 4000);
  EXPECT_EQ(plain, 4000);
  EXPECT_EQ(InterlockedDecrement(&counter), 3999);
  DeleteCriticalSection(&section);
}
