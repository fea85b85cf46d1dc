// The term callbacks added from several threads at once: each runs exactly
// once when the module terminates. Run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "module/module_state.h"
#include "module/object_map.h"

namespace {

std::atomic<int> g_runs[64];

TEST(TermCallbacksConcurrency, AddedFromSeveralThreadsAndRunOnceAtUnload) {
  for (auto& runs : g_runs) runs = 0;
  ModuleState state{};
  ASSERT_EQ(state.Initialise(g_objectMap, nullptr), S_OK);
  constexpr int kThreads = 8, kEach = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        if (state.AddTermCallback([](TermCallbackData data) { ++g_runs[data]; },
                                  static_cast<TermCallbackData>(t * kEach + i)) != S_OK)
          ++failures;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(state.Terminate(), S_OK);
  for (int i = 0; i < kThreads * kEach; ++i) EXPECT_EQ(g_runs[i].load(), 1) << "callback " << i;
}

}  // namespace
