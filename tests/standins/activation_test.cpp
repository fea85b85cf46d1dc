// The loader and the object model's activation with libraries that are not
// what their registration promises: a truncated file, a library without class
// objects.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/activation.h"
#include "platform/errors.h"
#include "platform/loader.h"
#include "platform/registry.h"
#include "quib_test_support.h"

namespace {

// Class identifier that both tests pass to CoGetClassObject; its field values are used as given.
const CLSID kClass = {0x6E3A5C99, 0x2B7D, 0x4F18, {0xA9, 0xC4, 0x5D, 0x0E, 0x7B, 0x31, 0xF2, 0xA8}};
// Key under HKEY_CLASSES_ROOT whose default value RegisterServer sets to a library path, so that
// activating kClass is expected to load that library.
constexpr char16_t kServerKey[] = u"CLSID\\{6E3A5C99-2B7D-4F18-A9C4-5D0E7B31F2A8}\\InprocServer32";

class Activation : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the trailing XXXXXX in place, so after the call pattern holds the name of a
    // fresh directory. TearDown removes it with everything in it.
    char pattern[] = "/tmp/quib-activation-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void RegisterServer(const std::string& path) {
    HKEY key = 0;
    // An ASSERT inside this void helper returns only from the helper, not from the test, so a
    // failed registration lets the test go on.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, kServerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
    const std::u16string value = quibtest::Wide(path);
    // The byte count includes the terminator. A path of 20 UTF-16 units is written as (20 + 1) * 2
    // = 42 bytes.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * 2)),
              0);
    RegCloseKey(key);
  }

  // A copy of the server library cut to fraction of its size.
  std::string Truncated(double fraction) {
    // The name comes from the truncated percentage: 0.9 gives "cut90.so" and 0.001 gives
    // "cut0.so". copy_file with default options throws if the target exists, so two fractions
    // giving the same percentage in one test would collide.
    const std::filesystem::path copy = dir_ / ("cut" + std::to_string(static_cast<int>(fraction * 100)) + ".so");
    std::filesystem::copy_file(QUIB_LIBRARY_PATH, copy);
    // The new size is the old size times fraction, rounded down. For example, 0.001 of a
    // 100000-byte file leaves 100 bytes.
    std::filesystem::resize_file(copy, static_cast<std::uintmax_t>(std::filesystem::file_size(copy) * fraction));
    return copy.string();
  }

  std::filesystem::path dir_;
};

TEST_F(Activation, ATruncatedLibraryIsRefusedBeforeItIsMapped) {
  // The fractions run from most of the file down to almost none, so the refusal must hold however
  // much of the file survives.
  for (double fraction : {0.9, 0.5, 0.1, 0.001}) {
    SCOPED_TRACE(fraction);
    const std::string path = Truncated(fraction);
    // Cleared so that the error checked next can only come from this load.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(quibtest::Wide(path).c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    // Each round overwrites the default value, so activation sees the newest truncated copy.
    RegisterServer(path);
    void* factory = nullptr;
    EXPECT_EQ(CoGetClassObject(kClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &factory),
              CO_E_DLLNOTFOUND);
    EXPECT_EQ(factory, nullptr);
  }
}

TEST_F(Activation, ALibraryWithoutClassObjectsIsNotKeptLoaded) {
  RegisterServer(QUIB_NO_CLASS_OBJECTS_PATH);
  // The second round expects the same error, so a failed activation is not remembered as a usable
  // class object.
  for (int round = 0; round < 2; ++round) {
    void* factory = nullptr;
    EXPECT_EQ(CoGetClassObject(kClass, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &factory), CO_E_ERRORINDLL);
    EXPECT_EQ(factory, nullptr);
  }
  // Loaded once more here, the library goes with one release: nothing else holds it.
  HMODULE module = LoadLibraryW(quibtest::Wide(QUIB_NO_CLASS_OBJECTS_PATH).c_str());
  ASSERT_NE(module, nullptr);
  // If activation had kept its own load, this release would leave the library loaded and the next
  // FreeLibrary would succeed.
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_FALSE(FreeLibrary(module)) << "the activation kept a load of its own";
}

}  // namespace
