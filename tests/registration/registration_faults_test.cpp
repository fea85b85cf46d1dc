// Registration when the registry refuses a call: DllRegisterServer returns the
// failure of a refused key creation, and the registration script's entries are
// there whole or not at all; a refused value write is dropped, as a script's
// statements drop it.
#include <gtest/gtest.h>

#include <string>

#include "nothing_left_alive.h"
#include "platform/errors.h"
#include "quib_test_support.h"
#include "quibtest/faults.h"
#include "registry_snapshot.h"

using quibtest::RegistryLines;
using quibtest::Service;
using quibtest::Snapshot;

namespace {

class RegistrationFaults : public quibtest::InMemoryRegistry {
 protected:
  void SetUp() override {
    InMemoryRegistry::SetUp();
    ASSERT_NE(library_.module, nullptr);
    registerServer_ = library_.Proc<HRESULT()>(u"DllRegisterServer");
    unregisterServer_ = library_.Proc<HRESULT()>(u"DllUnregisterServer");
    ASSERT_NE(registerServer_, nullptr);
    ASSERT_NE(unregisterServer_, nullptr);
    WatchModuleLocks(library_);
  }

  // What the script writes: everything under HKEY_CLASSES_ROOT but the type
  // library's own registration.
  static RegistryLines ScriptLines() {
    RegistryLines lines;
    for (const std::string& line : Snapshot(HKEY_CLASSES_ROOT))
      if (line.rfind("TypeLib", 0) != 0 && line.rfind("Interface", 0) != 0) lines.insert(line);
    return lines;
  }

  // The entries of a whole registration, made in a registry of their own.
  RegistryLines RegisteredScriptLines() {
    quibtest::UseRegistry(":memory:");
    EXPECT_EQ(registerServer_(), S_OK);
    RegistryLines lines = ScriptLines();
    quibtest::UseRegistry(":memory:");
    return lines;
  }

  quibtest::LoadedLibrary library_;
  HRESULT (*registerServer_)() = nullptr;
  HRESULT (*unregisterServer_)() = nullptr;
};

// The script's entries, without the key that each case puts there first.
RegistryLines WithoutUnrelated(RegistryLines lines) {
  lines.erase("Unrelated");
  lines.erase("Unrelated @ = S:kept");
  return lines;
}

// A refused key creation fails the run; the failing section is undone, so the
// script's entries are there whole or not at all, and what was there before
// stays. Each creation is refused in turn until the run makes fewer.
TEST_F(RegistrationFaults, ARefusedKeyCreationFailsRegistrationAndLeavesNoPartOfTheScript) {
  const RegistryLines whole = RegisteredScriptLines();
  ASSERT_FALSE(whole.empty());
  bool completed = false;
  for (unsigned nth = 1; nth <= 200 && !completed; ++nth) {
    SCOPED_TRACE(nth);
    quibtest::UseRegistry(":memory:");
    quibtest::PutKey(HKEY_CLASSES_ROOT, u"Unrelated", u"kept");
    const RegistryLines before = Snapshot(HKEY_CLASSES_ROOT);
    const std::size_t failed = quibtest::FailedCalls(Service::RegCreateKey);
    quibtest::ScopedFault fault(Service::RegCreateKey, nth);
    const HRESULT hr = registerServer_();
    const RegistryLines after = ScriptLines();
    EXPECT_EQ(after.count("Unrelated @ = S:kept"), 1u) << "what was there before stays";
    if (quibtest::FailedCalls(Service::RegCreateKey) == failed) {
      EXPECT_EQ(hr, S_OK) << "the run made fewer creations than nth";
      EXPECT_EQ(WithoutUnrelated(after), whole);
      completed = true;
      continue;
    }
    EXPECT_TRUE(FAILED(hr));
    if (nth == 1) {
      EXPECT_EQ(Snapshot(HKEY_CLASSES_ROOT), before) << "the first creation is the script's";
    }
    const RegistryLines script = WithoutUnrelated(after);
    EXPECT_TRUE(script.empty() || script == whole)
        << "the script's entries are whole or absent: " << script.size() << " of " << whole.size();
  }
  EXPECT_TRUE(completed);
}

// A refused value write does not fail a script's statement: the run goes on
// and only that value is missing.
TEST_F(RegistrationFaults, ARefusedValueWriteOfTheScriptLeavesOnlyThatValueOut) {
  const RegistryLines whole = RegisteredScriptLines();
  quibtest::ScopedFault fault(Service::RegSetValue, 1);
  EXPECT_EQ(registerServer_(), S_OK);
  const RegistryLines after = ScriptLines();
  EXPECT_EQ(quibtest::FailedCalls(Service::RegSetValue) > 0, true);
  ASSERT_EQ(after.size() + 1, whole.size());
  for (const std::string& line : after) EXPECT_EQ(whole.count(line), 1u) << line;
}

TEST_F(RegistrationFaults, ARefusedCallDuringUnregistrationIsNotReported) {
  ASSERT_EQ(registerServer_(), S_OK);
  quibtest::ScopedFault fault(Service::RegDeleteKey, 1, true);
  EXPECT_EQ(unregisterServer_(), S_OK);
}

}  // namespace
