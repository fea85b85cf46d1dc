// The registry stand-in as a client sees it: keys and values, names without
// regard to case, enumeration by index, deletion rules, limits, handles.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "nothing_left_alive.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "quibtest/registry.h"
#include "registry_support.h"

using quibtest::CreateKey;
using quibtest::SetDword;
using quibtest::SetString;

namespace {

class Registry : public quibtest::NothingLeftAlive {
 protected:
  // Each test starts on a fresh, empty in-memory registry.
  void SetUp() override { quibtest::UseRegistry(":memory:"); }
  void TearDown() override {
    // The registry is reset before the base class's TearDown runs.
    quibtest::UseRegistry(":memory:");
    NothingLeftAlive::TearDown();
  }

  // The subkey names of key, enumerated from index 0 up.
  static std::vector<std::u16string> Subkeys(HKEY key) {
    std::vector<std::u16string> names;
    // Indexes count up from 0 until ERROR_NO_MORE_ITEMS; any other code fails the test and ends
    // the list early.
    for (DWORD i = 0;; ++i) {
      char16_t name[256];
      // length goes in as the buffer's capacity in characters and comes back as the name's length
      // without its terminator, which the check below holds to.
      DWORD length = 256;
      LONG rc = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, ERROR_SUCCESS);
      if (rc != ERROR_SUCCESS) break;
      EXPECT_EQ(std::u16string(name).size(), length);
      names.emplace_back(name, length);
    }
    return names;
  }

  static std::vector<std::u16string> Values(HKEY key) {
    std::vector<std::u16string> names;
    // The same walk over value names; the default value appears as an empty name.
    for (DWORD i = 0;; ++i) {
      char16_t name[256];
      DWORD length = 256;
      LONG rc = RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, ERROR_SUCCESS);
      if (rc != ERROR_SUCCESS) break;
      names.emplace_back(name, length);
    }
    return names;
  }

  static std::u16string QueryString(HKEY key, const char16_t* name) {
    // 512 zeroed code units; the size is passed in bytes, 1024, and the result is read up to the
    // first null.
    char16_t text[512] = {};
    DWORD size = sizeof text, type = 0;
    EXPECT_EQ(RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    return text;
  }

  static bool Exists(HKEY parent, const char16_t* path) {
    HKEY key = 0;
    // Any failure counts as absent, not only ERROR_FILE_NOT_FOUND.
    LONG rc = RegOpenKeyExW(parent, path, 0, KEY_READ, &key);
    if (rc == ERROR_SUCCESS) RegCloseKey(key);
    return rc == ERROR_SUCCESS;
  }
};

// A failing call returns its code and leaves it as the thread's last error.
#define EXPECT_FAILS_WITH(code, call)             \
  do {                                            \
    SetLastError(0);                              \
    EXPECT_EQ((call), (code));                    \
    EXPECT_EQ(GetLastError(), DWORD(code));       \
  } while (0)

TEST_F(Registry, CreateReportsWhetherTheKeyIsNewAndOpenFindsItInAnyCase) {
  DWORD disposition = 0;
  // disposition tells whether the call made the key or found it already there.
  HKEY a = CreateKey(HKEY_CLASSES_ROOT, u"Alpha\\Beta", &disposition);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  HKEY b = CreateKey(HKEY_CLASSES_ROOT, u"ALPHA\\beta", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  // Two opens of one key give distinct handles, each closed separately below.
  EXPECT_NE(a, b);
  EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u"alpha\\BETA"));
  // Creating a path also created its intermediate key.
  EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u"Alpha"));
  // The four roots are separate trees.
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Alpha"));

  // Preset to a non-zero value, so the check below shows the failed open set it to 0.
  HKEY missing = 0x1234;
  EXPECT_FAILS_WITH(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Alpha\\Gamma", 0, KEY_READ, &missing));
  EXPECT_EQ(missing, 0u);
  EXPECT_EQ(RegCloseKey(a), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(b), ERROR_SUCCESS);
}

TEST_F(Registry, NamesKeepTheCaseTheyWereCreatedWith) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Case\\MixedName");
  // Creating with other letter case opens the first key and leaves its name as first spelled.
  CreateKey(HKEY_CURRENT_USER, u"CASE\\MIXEDNAME");
  ASSERT_EQ(SetString(key, u"ValueName", u"first"), ERROR_SUCCESS);
  // The names match regardless of case, so this overwrites the same value, which keeps its first
  // spelling.
  ASSERT_EQ(SetString(key, u"VALUENAME", u"second"), ERROR_SUCCESS);
  HKEY parent = CreateKey(HKEY_CURRENT_USER, u"case");
  EXPECT_EQ(Subkeys(parent), std::vector<std::u16string>{u"MixedName"});
  EXPECT_EQ(Values(key), std::vector<std::u16string>{u"ValueName"});
  EXPECT_EQ(QueryString(key, u"valuename"), u"second");
  // Letters beyond ASCII fold too.
  HKEY accented = CreateKey(HKEY_CURRENT_USER, u"Case\\\u00C9t\u00E9 \u0414\u043E\u043C");
  DWORD disposition = 0;
  CreateKey(HKEY_CURRENT_USER, u"case\\\u00E9T\u00C9 \u0434\u041E\u041C", &disposition);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  RegCloseKey(accented);
}

TEST_F(Registry, ValuesOfEachTypeComeBackAsWritten) {
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
  } cases[] = {
      {u"text", REG_SZ, {'h', 0, 'i', 0, 0, 0}},
      {u"number", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}},
      {u"bytes", REG_BINARY, {0x0A, 0x1B, 0x00, 0xFF}},
      {u"nothing", REG_BINARY, {}},
      {u"none", REG_NONE, {}},
  };
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Types");
  // The REG_SZ case stores its terminator in its 6 bytes, and zero-length data is a valid value
  // for two types.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " size " << c.data.size());
    ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, c.data.data(), static_cast<DWORD>(c.data.size())),
              ERROR_SUCCESS);
    DWORD type = 99, size = 0;
    // Null data with a size pointer asks for the type and size only.
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(size, c.data.size());
    // Four spare bytes filled with 0xEE; the size returned must be the stored size, not the
    // buffer's.
    std::vector<BYTE> back(c.data.size() + 4, 0xEE);
    size = static_cast<DWORD>(back.size());
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, nullptr, back.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, c.data.size());
    back.resize(size);
    EXPECT_EQ(back, c.data);
  }
}

TEST_F(Registry, ABufferTooSmallGetsNothingAndTheSizeNeeded) {
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, u"Sizes");
  // "abcdef" with its terminator is 7 units, 14 bytes, more than the 8-byte buffer below.
  ASSERT_EQ(SetString(key, u"v", u"abcdef"), ERROR_SUCCESS);
  BYTE buffer[8];
  std::memset(buffer, 0xEE, sizeof buffer);
  DWORD size = sizeof buffer;
  EXPECT_FAILS_WITH(ERROR_MORE_DATA, RegQueryValueExW(key, u"v", nullptr, nullptr, buffer, &size));
  EXPECT_EQ(size, 14u);
  // The buffer is untouched: a value that does not fit is not partly copied.
  EXPECT_EQ(buffer[0], 0xEE);
  // A missing value is reported as such even when only its size is asked for.
  EXPECT_FAILS_WITH(ERROR_FILE_NOT_FOUND, RegQueryValueExW(key, u"w", nullptr, nullptr, nullptr, &size));
  // A data buffer without a size pointer is refused.
  EXPECT_FAILS_WITH(ERROR_INVALID_PARAMETER, RegQueryValueExW(key, u"v", nullptr, nullptr, buffer, nullptr));

  // The same rule for enumerated values and names.
  size = 4;
  char16_t name[8];
  DWORD length = 8;
  // The 16-unit name buffer fits "v", so ERROR_MORE_DATA here is about the 4-byte data buffer, and
  // size reports the 14 needed.
  EXPECT_FAILS_WITH(ERROR_MORE_DATA, RegEnumValueW(key, 0, name, &length, nullptr, nullptr, buffer, &size));
  EXPECT_EQ(size, 14u);
  length = 1;  // no room for the terminator
  EXPECT_FAILS_WITH(ERROR_MORE_DATA, RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
  // Going in, length counts the room including the terminator; coming back it is the name's length
  // without it.
  length = 2;
  EXPECT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(std::u16string(name), u"v");

  CreateKey(key, u"Sub");
  // "Sub" needs 4 units with its terminator, so 3 fails and 4 succeeds.
  length = 3;
  EXPECT_FAILS_WITH(ERROR_MORE_DATA, RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
  length = 4;
  EXPECT_EQ(RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(length, 3u);
}

TEST_F(Registry, TheDefaultValueEnumeratesWithAnEmptyName) {
  HKEY key = CreateKey(HKEY_CLASSES_ROOT, u"Defaults");
  ASSERT_EQ(SetString(key, u"Zed", u"named"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(key, nullptr, u"unnamed"), ERROR_SUCCESS);
  // Prefilled with 'x', so the check below shows the empty name was written as a terminator.
  char16_t name[16] = {u'x', u'x'};
  DWORD length = 16, type = 0;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &length, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(name[0], 0);
  EXPECT_EQ(type, REG_SZ);
  // The empty name sorts before "Zed".
  EXPECT_EQ(Values(key), (std::vector<std::u16string>{u"", u"Zed"}));
  // A null name and an empty name are the same value.
  EXPECT_EQ(QueryString(key, u""), u"unnamed");
  // Deleting by empty name removes the default value; the null name then refers to the same value
  // and finds nothing.
  EXPECT_EQ(RegDeleteValueW(key, u""), ERROR_SUCCESS);
  EXPECT_FAILS_WITH(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key, nullptr));
  EXPECT_EQ(Values(key), std::vector<std::u16string>{u"Zed"});
}

TEST_F(Registry, IndexZeroAfterDeletingTheFirstSubkeyYieldsTheNext) {
  HKEY parent = CreateKey(HKEY_CLASSES_ROOT, u"Tree");
  // Created in an order that differs from name order.
  for (const char16_t* name : {u"Cherry", u"apple", u"Banana"}) CreateKey(parent, name);
  std::vector<std::u16string> seen;
  for (;;) {
    char16_t name[256];
    DWORD length = 256;
    // Always index 0: each deletion moves the remaining keys down by one.
    LONG rc = RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      break;
    }
    seen.emplace_back(name);
    ASSERT_EQ(RegDeleteKeyW(parent, name), ERROR_SUCCESS);
  }
  // Order ignores case: apple, Banana, Cherry.
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"apple", u"Banana", u"Cherry"}));
}

TEST_F(Registry, EnumerationIsInNameOrderWithoutRegardToCase) {
  HKEY parent = CreateKey(HKEY_CURRENT_USER, u"Order");
  for (const char16_t* name : {u"b", u"_under", u"A", u"c2", u"C1", u"10", u"9"}) CreateKey(parent, name);
  // Upper-cased code units compared in order: digits, letters, then '_'.
  std::vector<std::u16string> expected = {u"10", u"9", u"A", u"b", u"C1", u"c2", u"_under"};
  // "10" precedes "9" since '1' (0x31) is below '9' (0x39): names compare by code unit, not by
  // number; '_' (0x5F) comes after 'Z' (0x5A).
  EXPECT_EQ(Subkeys(parent), expected);
  // Any index can be asked for, in any order.
  for (DWORD index : {5u, 1u, 1u, 6u, 0u, 3u, 4u}) {
    SCOPED_TRACE(index);
    char16_t name[256];
    DWORD length = 256;
    // Each index is answered on its own, whatever was asked before, including repeats and backward
    // jumps.
    ASSERT_EQ(RegEnumKeyExW(parent, index, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), expected[index]);
  }
}

TEST_F(Registry, EnumerationSeesChangesMadeBetweenCalls) {
  HKEY parent = CreateKey(HKEY_CURRENT_USER, u"Changing");
  CreateKey(parent, u"A");
  CreateKey(parent, u"C");
  char16_t name[256];
  DWORD length = 256;
  ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"A");
  // A key added through another handle moves "C" to index 2.
  HKEY other = CreateKey(HKEY_CURRENT_USER, u"Changing");
  // B is added through a second handle while parent stays open.
  CreateKey(other, u"B");
  length = 256;
  ASSERT_EQ(RegEnumKeyExW(parent, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"B");
  // After A is deleted only B and C remain, so index 2 through parent is past the end.
  ASSERT_EQ(RegDeleteKeyW(other, u"A"), ERROR_SUCCESS);
  length = 256;
  ASSERT_EQ(RegEnumKeyExW(parent, 2, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(Registry, AKeyWithSubkeysIsNotDeleted) {
  HKEY parent = CreateKey(HKEY_CLASSES_ROOT, u"Outer\\Inner");
  ASSERT_EQ(SetString(parent, nullptr, u"kept"), ERROR_SUCCESS);
  // Deleting a key that has subkeys is refused with ERROR_ACCESS_DENIED, and the tree stays whole.
  EXPECT_FAILS_WITH(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Outer"));
  EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u"Outer\\Inner"));
  // The leaf is deleted by path in other letter case, after which its parent can go.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"outer\\inner"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Outer"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"Outer"));
  EXPECT_FAILS_WITH(ERROR_FILE_NOT_FOUND, RegDeleteKeyW(HKEY_CLASSES_ROOT, u"Outer"));
  // A root is never deleted.
  EXPECT_FAILS_WITH(ERROR_ACCESS_DENIED, RegDeleteKeyW(HKEY_USERS, u""));

  // The handle of a deleted key refuses further use; a key created again
  // under the same name is a new key, with none of the old values.
  EXPECT_FAILS_WITH(ERROR_KEY_DELETED, SetString(parent, u"late", u"x"));
  HKEY again = CreateKey(HKEY_CLASSES_ROOT, u"Outer\\Inner");
  DWORD size = 0;
  // The default value written through the old handle does not carry over.
  EXPECT_EQ(RegQueryValueExW(again, nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
  // Closing a handle to a deleted key still succeeds.
  EXPECT_EQ(RegCloseKey(parent), ERROR_SUCCESS);
}

TEST_F(Registry, AccessMasksDoNotRestrictAHandle) {
  CreateKey(HKEY_CLASSES_ROOT, u"Masks\\Child");
  HKEY reader = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Masks", 0, KEY_READ, &reader), ERROR_SUCCESS);
  // A handle opened with KEY_READ still writes and deletes.
  EXPECT_EQ(SetDword(reader, u"n", 7), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(reader, u"n"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(reader, u"Child"), ERROR_SUCCESS);
  HKEY none = 0;
  // Even an access mask of 0 opens the key, and creating through it works.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Masks", 0, 0, &none), ERROR_SUCCESS);
  DWORD disposition = 0;
  HKEY made = 0;
  EXPECT_EQ(RegCreateKeyExW(none, u"Made", 0, nullptr, 0, 0, nullptr, &made, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
}

TEST_F(Registry, OverlongNamesAndDeepNestingAreRefusedNotCut) {
  std::u16string longest(255, u'k'), tooLong(256, u'k');
  // 255 characters is the longest name component accepted.
  HKEY key = CreateKey(HKEY_LOCAL_MACHINE, longest.c_str());
  EXPECT_NE(key, 0u);
  HKEY refused = 0x55;
  // The overlong second component refuses the whole path; the valid first component "x" is not
  // created either, as checked below.
  EXPECT_FAILS_WITH(ERROR_INVALID_PARAMETER, RegCreateKeyExW(HKEY_LOCAL_MACHINE, (u"x\\" + tooLong).c_str(), 0,
                                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &refused, nullptr));
  // Preset to 0x55, so the check shows a refused create sets the handle to 0.
  EXPECT_EQ(refused, 0u);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"x"));
  EXPECT_FAILS_WITH(ERROR_INVALID_PARAMETER, RegOpenKeyExW(HKEY_LOCAL_MACHINE, tooLong.c_str(), 0, KEY_READ, &refused));

  // Empty path components are refused too.
  for (const char16_t* path : {u"a\\\\b", u"\\a", u"a\\"}) {
    SCOPED_TRACE(std::char_traits<char16_t>::length(path));
    EXPECT_FAILS_WITH(ERROR_INVALID_PARAMETER, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0,
                                                               KEY_ALL_ACCESS, nullptr, &refused, nullptr));
  }

  // 512 levels below a root, and not one more; a refused path creates nothing.
  std::u16string deepest = u"d";
  // "d" plus 511 more "\d" makes 512 components.
  for (int level = 2; level <= 512; ++level) deepest += u"\\d";
  HKEY bottom = CreateKey(HKEY_USERS, deepest.c_str());
  EXPECT_NE(bottom, 0u);
  // One level below the deepest key is refused when reached through a handle too.
  EXPECT_FAILS_WITH(ERROR_INVALID_PARAMETER,
                    RegCreateKeyExW(bottom, u"e", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &refused, nullptr));
  std::u16string fresh = u"f";
  // 513 components; the whole path is refused and none of its keys are made.
  for (int level = 2; level <= 513; ++level) fresh += u"\\f";
  EXPECT_FAILS_WITH(ERROR_INVALID_PARAMETER, RegCreateKeyExW(HKEY_USERS, fresh.c_str(), 0, nullptr, 0,
                                                             KEY_ALL_ACCESS, nullptr, &refused, nullptr));
  EXPECT_FALSE(Exists(HKEY_USERS, u"f"));
}

TEST_F(Registry, QueryInfoCountsSubkeysAndValues) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Info");
  CreateKey(key, u"One");
  CreateKey(key, u"Three");
  ASSERT_EQ(SetString(key, nullptr, u"default"), ERROR_SUCCESS);
  ASSERT_EQ(SetDword(key, u"Number", 3), ERROR_SUCCESS);
  DWORD subkeys = 99, maxSubkey = 99, values = 99, maxName = 99, maxData = 99;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, &maxSubkey, nullptr, &values, &maxName,
                             &maxData, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 2u);
  // The longest subkey name, "Three", has 5 characters.
  EXPECT_EQ(maxSubkey, 5u);
  EXPECT_EQ(values, 2u);
  // The longest value name, "Number", has 6 characters; the default value's empty name counts as
  // 0.
  EXPECT_EQ(maxName, 6u);
  // The largest data is "default": 7 characters plus terminator, 16 bytes, more than the DWORD's
  // 4.
  EXPECT_EQ(maxData, 16u);
  // Creating the existing "One" opens it; it has no subkeys or values.
  HKEY empty = CreateKey(key, u"One");
  ASSERT_EQ(RegQueryInfoKeyW(empty, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                             nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subkeys, 0u);
  EXPECT_EQ(values, 0u);
}

TEST_F(Registry, BadHandlesAndArgumentsAreRefusedWithTheLastErrorSet) {
  // 0x7777 is not a handle any call here returned.
  const HKEY bogus = 0x7777;
  HKEY out = 0;
  DWORD size = 0, length = 8;
  char16_t name[8];
  BYTE data[4] = {};
  EXPECT_FAILS_WITH(ERROR_INVALID_HANDLE, RegOpenKeyExW(bogus, u"x", 0, KEY_READ, &out));
  EXPECT_FAILS_WITH(ERROR_INVALID_HANDLE,
                    RegCreateKeyExW(bogus, u"x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr));
  EXPECT_FAILS_WITH(ERROR_INVALID_HANDLE, RegCloseKey(bogus));
  EXPECT_FAILS_WITH(ERROR_INVALID_HANDLE, RegDeleteKeyW(bogus, u"x"));
  EXPECT_FAILS_WITH(ERROR_INVALID_HANDLE, SetDword(bogus, u"x", 1));
  EXPECT_FAILS_WITH(ERROR_INVALID_HANDLE, RegQueryValueExW(bogus, u"x", nullptr, nullptr, nullptr, &size));
  EXPECT_FAILS_WITH(ERROR_INVALID_HANDLE, RegDeleteValueW(bogus, u"x"));
  EXPECT_FAILS_WITH(ERROR_INVALID_HANDLE, RegEnumKeyExW(bogus, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FAILS_WITH(ERROR_INVALID_HANDLE,
                    RegEnumValueW(bogus, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FAILS_WITH(ERROR_INVALID_HANDLE, RegQueryInfoKeyW(bogus, nullptr, nullptr, nullptr, &size, nullptr, nullptr,
                                                           nullptr, nullptr, nullptr, nullptr, nullptr));

  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Args");
  EXPECT_FAILS_WITH(ERROR_INVALID_PARAMETER, RegOpenKeyExW(key, u"x", 0, KEY_READ, nullptr));
  // A REG_DWORD with 2 bytes of data is refused.
  EXPECT_FAILS_WITH(ERROR_INVALID_PARAMETER, RegSetValueExW(key, u"d", 0, REG_DWORD, data, 2));
  // A type value the registry does not accept is refused.
  EXPECT_FAILS_WITH(ERROR_INVALID_PARAMETER, RegSetValueExW(key, u"t", 0, 77, data, 4));
  // Null data with a non-zero size is refused.
  EXPECT_FAILS_WITH(ERROR_INVALID_PARAMETER, RegSetValueExW(key, u"n", 0, REG_BINARY, nullptr, 4));
  // A non-zero reserved argument is refused.
  EXPECT_FAILS_WITH(ERROR_INVALID_PARAMETER, RegSetValueExW(key, u"r", 1, REG_BINARY, data, 4));
  // RegDeleteKeyW refuses a null subkey.
  EXPECT_FAILS_WITH(ERROR_INVALID_PARAMETER, RegDeleteKeyW(key, nullptr));
  EXPECT_FAILS_WITH(ERROR_INVALID_PARAMETER, RegEnumKeyExW(key, 0, nullptr, &length, nullptr, nullptr, nullptr,
                                                           nullptr));
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A handle already closed is no longer valid.
  EXPECT_FAILS_WITH(ERROR_INVALID_HANDLE, RegCloseKey(key));
  // The roots need no closing, and closing them does no harm.
  EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
  // The root still opens with an empty path after being closed.
  EXPECT_TRUE(Exists(HKEY_CLASSES_ROOT, u""));
}

TEST_F(Registry, ANewRegistryStartsEmpty) {
  CreateKey(HKEY_CLASSES_ROOT, u"Leftover");
  // Switching to a new in-memory registry discards everything made before.
  quibtest::UseRegistry(":memory:");
  EXPECT_FALSE(Exists(HKEY_CLASSES_ROOT, u"Leftover"));
  // All four roots start without subkeys.
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS})
    EXPECT_TRUE(Subkeys(root).empty());
}

}  // namespace

namespace {

// Transactions: nested ones undo exactly what they did, a refused call inside
// one changes nothing, and other threads wait for the outermost end.
TEST_F(Registry, TransactionsKeepOrUndoWhatTheyDid) {
  // kept is opened before any transaction and used across both of them.
  HKEY kept = CreateKey(HKEY_CURRENT_USER, u"Kept");
  ASSERT_EQ(SetString(kept, u"v", u"before"), ERROR_SUCCESS);

  ASSERT_EQ(RegBeginTransaction(), ERROR_SUCCESS);
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Outer"));
  // A second begin nests inside the first.
  ASSERT_EQ(RegBeginTransaction(), ERROR_SUCCESS);
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Inner\\Deep"));
  EXPECT_EQ(SetString(kept, u"v", u"changed"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Kept"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Kept")) << "the transaction sees its own changes";
  // FALSE rolls back only the inner transaction: Inner\Deep, the value change and Kept's deletion
  // are undone, while Outer stays.
  ASSERT_EQ(RegEndTransaction(FALSE), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Inner"));
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Kept")) << "the inner transaction's deletion is undone";
  // The handle opened before the rollback reads the restored value.
  EXPECT_EQ(QueryString(kept, u"v"), u"before");
  // A call that fails part way (a path beyond the nesting limit) changes nothing.
  std::u16string deep = u"Partial";
  // 600 levels is beyond the 512-level limit.
  for (int i = 0; i < 600; ++i) deep += u"\\K";
  HKEY none = 0;
  EXPECT_NE(RegCreateKeyExW(HKEY_CURRENT_USER, deep.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &none, nullptr),
            ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Partial"));
  // TRUE commits the outer transaction, keeping Outer.
  ASSERT_EQ(RegEndTransaction(TRUE), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Outer"));

  ASSERT_EQ(RegBeginTransaction(), ERROR_SUCCESS);
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Dropped"));
  // A separate transaction rolled back drops only what it made.
  ASSERT_EQ(RegEndTransaction(FALSE), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Dropped"));
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Outer"));
  // Ending when no transaction is open fails with ERROR_INVALID_FUNCTION.
  EXPECT_FAILS_WITH(ERROR_INVALID_FUNCTION, RegEndTransaction(TRUE));
  RegCloseKey(kept);
}

TEST_F(Registry, OtherThreadsWaitForATransactionToEnd) {
  ASSERT_EQ(RegBeginTransaction(), ERROR_SUCCESS);
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Mine"));
  // done is atomic because it is read while the thread may still run; sawMine is read only after
  // join, which orders the thread's write before it.
  std::atomic<bool> done{false};
  bool sawMine = false;
  std::thread other([&] {
    sawMine = Exists(HKEY_CURRENT_USER, u"Mine");
    done = true;
  });
  // 50 ms lets the other thread reach its call; had that call not waited, done would already be
  // true.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load()) << "the other thread's call waits while the transaction is open";
  // Committing lets the waiting call go on and see Mine.
  ASSERT_EQ(RegEndTransaction(TRUE), ERROR_SUCCESS);
  other.join();
  EXPECT_TRUE(sawMine) << "and then sees it whole";
}

}  // namespace

namespace {

// Deleting a tree: a subkey with everything beneath it, or everything beneath
// a key that stays.
TEST_F(Registry, DeleteTreeRemovesEveryLevelAndItsValues) {
  // leaf stays open so its handle can be tried after the tree is gone.
  HKEY leaf = CreateKey(HKEY_CURRENT_USER, u"Tree\\A\\B\\C");
  ASSERT_EQ(SetString(leaf, u"deep", u"x"), ERROR_SUCCESS);
  HKEY tree = CreateKey(HKEY_CURRENT_USER, u"Tree");
  ASSERT_EQ(SetDword(tree, u"top", 1), ERROR_SUCCESS);
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Tree\\Side"));
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Treetop"));  // a sibling whose name starts alike

  // The lower-case name matches Tree, which goes with A\B\C, Side and every value beneath.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"tree"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Tree"));
  // Treetop remains: the subkey is matched by its whole name, not by prefix.
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Treetop"));
  // The open handle to a removed key refuses further use.
  EXPECT_FAILS_WITH(ERROR_KEY_DELETED, SetString(leaf, u"late", u"x"));
  // Deleting the same tree again finds nothing.
  EXPECT_FAILS_WITH(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(HKEY_CURRENT_USER, u"Tree"));
  // A key made again under the name is new: none of the old values or subkeys.
  HKEY again = CreateKey(HKEY_CURRENT_USER, u"Tree");
  EXPECT_TRUE(Subkeys(again).empty());
  EXPECT_TRUE(Values(again).empty());
  RegCloseKey(again);
  RegCloseKey(tree);
  RegCloseKey(leaf);
}

TEST_F(Registry, DeleteTreeWithoutASubkeyEmptiesTheKeyAndKeepsIt) {
  HKEY key = CreateKey(HKEY_CURRENT_USER, u"Box");
  ASSERT_EQ(SetString(key, nullptr, u"default"), ERROR_SUCCESS);
  RegCloseKey(CreateKey(key, u"In\\Deeper"));
  // A null and an empty subkey both mean the key itself; the second pass runs on an already
  // emptied key and still succeeds.
  for (const char16_t* none : {static_cast<const char16_t*>(nullptr), u""}) {
    EXPECT_EQ(RegDeleteTreeW(key, none), ERROR_SUCCESS);
    EXPECT_TRUE(Subkeys(key).empty());
    EXPECT_TRUE(Values(key).empty());
    EXPECT_EQ(SetString(key, u"still", u"usable"), ERROR_SUCCESS) << "the key itself stays";
  }
  RegCloseKey(key);
}

TEST_F(Registry, DeleteTreeRefusesABadHandleAndTakesTheDeepestTree) {
  RegCloseKey(CreateKey(HKEY_USERS, u"U"));
  // A bad handle leaves U untouched.
  EXPECT_FAILS_WITH(ERROR_INVALID_HANDLE, RegDeleteTreeW(0x1234, u"U"));
  EXPECT_TRUE(Exists(HKEY_USERS, u"U"));
  // The deepest tree the registry holds goes in one call.
  std::u16string deep = u"Deep";
  // "Deep" plus 511 more components makes 512 levels, the most allowed.
  for (int i = 1; i < 512; ++i) deep += u"\\K";
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, deep.c_str()));
  EXPECT_EQ(RegDeleteTreeW(HKEY_LOCAL_MACHINE, u"Deep"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_LOCAL_MACHINE, u"Deep"));
}

TEST_F(Registry, DeleteTreeInATransactionIsUndoneWithIt) {
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Undone\\Child"));
  ASSERT_EQ(RegBeginTransaction(), ERROR_SUCCESS);
  // The deletion is visible inside the transaction.
  EXPECT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, u"Undone"), ERROR_SUCCESS);
  EXPECT_FALSE(Exists(HKEY_CURRENT_USER, u"Undone"));
  // Rolling back restores the whole tree, Child included.
  ASSERT_EQ(RegEndTransaction(FALSE), ERROR_SUCCESS);
  EXPECT_TRUE(Exists(HKEY_CURRENT_USER, u"Undone\\Child"));
}

}  // namespace
