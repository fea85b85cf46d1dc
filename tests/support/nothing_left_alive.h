// A fixture that checks, after each test, that nothing the test made is left
// alive: every counter the stand-ins keep (each allocator's and heap's
// outstanding blocks, private heaps, type libraries, windows, voice controls)
// is back where it was before the test, and so is the module's lock count when
// the test watches a module. It also clears the fault table after each test
// and drops what a failed call left for its caller on the test's thread (the
// error information), as a caller takes it.
//
// Fixtures derive from it instead of ::testing::Test. A fixture that overrides
// TearDown calls NothingLeftAlive::TearDown() last. A test that keeps
// something alive on purpose says so with KeepsAlive.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quib_test_support.h"
#include "quibtest/faults.h"

namespace quibtest {

class NothingLeftAlive : public ::testing::Test {
 protected:
  NothingLeftAlive() : before_(LiveObjects()) {}

  // The stand-ins' counters are checked here, after the fixture's own members
  // (objects, libraries) are gone.
  ~NothingLeftAlive() override {
    ClearFaults();
    ForgetThreadState();
    std::map<std::string, std::size_t> before(before_.begin(), before_.end());
    for (const auto& [what, now] : LiveObjects()) {
      auto was = before.find(what);
      if (was == before.end()) continue;  // a library loaded during the test: counted from its next test on
      std::size_t allowed = was->second + kept_[what];
      EXPECT_EQ(now, allowed) << "after the test: " << what << " alive (" << was->second << " before the test"
                              << (kept_[what] ? ", " + std::to_string(kept_[what]) + " kept on purpose" : "") << ")";
    }
  }

  void TearDown() override {
    if (moduleLocks_) {
      EXPECT_EQ(moduleLocks_(), locksBefore_) << "after the test: the module's lock count";
      moduleLocks_ = nullptr;
    }
  }

  // The test leaves count more of what alive on purpose (why says why).
  void KeepsAlive(const std::string& what, std::size_t count, const char* why) {
    kept_[what] += count;
    ::testing::Test::RecordProperty("keeps_alive_" + what, why);
  }

  // Watches the module's lock count: back to its value now when the test ends.
  void WatchModuleLocks(std::function<long()> lockCount) {
    moduleLocks_ = std::move(lockCount);
    locksBefore_ = moduleLocks_();
  }
  // The same for a module loaded as a client loads it: DllCanUnloadNow says
  // whether its lock count is 0 (0 for S_OK, 1 otherwise).
  void WatchModuleLocks(const LoadedLibrary& library) {
    LoadedLibrary::CanUnloadNow canUnloadNow = library.canUnloadNow;
    if (!canUnloadNow) return;
    WatchModuleLocks([canUnloadNow]() -> long { return canUnloadNow() == S_OK ? 0 : 1; });
  }

 private:
  std::vector<std::pair<std::string, std::size_t>> before_;
  std::map<std::string, std::size_t> kept_;
  std::function<long()> moduleLocks_;
  long locksBefore_ = 0;
};

}  // namespace quibtest
