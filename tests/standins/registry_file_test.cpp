// The registry in a file: what one process writes another reads, several
// writers at once lose nothing, a file that is not a registry is refused and
// left as it is, and the file is found through QUIB_REGISTRY.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "quibcore/diagnostics.h"
#include "quibtest/registry.h"
#include "registry_support.h"

using quibtest::CreateKey;
using quibtest::Peer;
using quibtest::ReadFile;
using quibtest::ScratchDir;
using quibtest::WriteFile;
using quibtest::SetDword;
using quibtest::SetString;

namespace {

// A key that cannot be opened counts as zero, so a missing key and a key without subkeys give the
// same result.
DWORD SubkeyCount(HKEY parent, const char16_t* path) {
  HKEY key = 0;
  if (RegOpenKeyExW(parent, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD count = 0;
  EXPECT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  return count;
}

class RegistryFile : public testing::Test {
 protected:
  // Switches back to an in-memory registry so the next test does not go on using this test's file.
  void TearDown() override { quibtest::UseRegistry(":memory:"); }
  ScratchDir dir;
};

TEST_F(RegistryFile, KeysWrittenByOneProcessAreReadByAnother) {
  std::string file = dir.File("shared.db");
  {
    // Wait returns the other process's exit status, 0 on success; the block ends before this
    // process opens the file, so all the writes are done.
    Peer writer(file, {"write", "w", "20"});
    ASSERT_EQ(writer.Wait(), 0);
  }
  quibtest::UseRegistry(file);
  EXPECT_EQ(SubkeyCount(HKEY_CURRENT_USER, u"Peer"), 20u);
  HKEY key = 0;
  // "peer" in lower case still finds the key, and W7 holding N = 7 shows the writer gives each key
  // its own index.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"peer\\W7", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD n = 0, size = sizeof n;
  EXPECT_EQ(RegQueryValueExW(key, u"N", nullptr, nullptr, reinterpret_cast<BYTE*>(&n), &size), ERROR_SUCCESS);
  EXPECT_EQ(n, 7u);
  RegCloseKey(key);

  // And the other way round, while this process keeps the file open.
  for (int i = 0; i < 5; ++i) {
    // u'0' + i gives one digit character, so the keys are mine0 to mine4.
    std::u16string name = u"Peer\\mine" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    HKEY mine = CreateKey(HKEY_CURRENT_USER, name.c_str());
    ASSERT_EQ(SetString(mine, nullptr, u"mine" + std::u16string(1, static_cast<char16_t>(u'0' + i))),
              ERROR_SUCCESS);
    ASSERT_EQ(SetDword(mine, u"n", static_cast<DWORD>(i)), ERROR_SUCCESS);
    RegCloseKey(mine);
  }
  // The checker is run with 5 and then with 6; the failing 6 shows it really counts the keys
  // rather than always exiting 0.
  Peer reader(file, {"check", "mine", "5"});
  EXPECT_EQ(reader.Wait(), 0);
  Peer wrong(file, {"check", "mine", "6"});
  EXPECT_NE(wrong.Wait(), 0);
}

TEST_F(RegistryFile, EnumerationSeesKeysThatAnotherProcessAdded) {
  std::string file = dir.File("enum.db");
  quibtest::UseRegistry(file);
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Peer\\z0"));
  RegCloseKey(CreateKey(HKEY_CURRENT_USER, u"Peer\\z1"));
  HKEY parent = 0;
  // parent is opened before the other process writes and stays open across that write.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Peer", 0, KEY_READ, &parent), ERROR_SUCCESS);
  char16_t name[256];
  DWORD length = 256;
  ASSERT_EQ(RegEnumKeyExW(parent, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"z0");
  // "a0" from the other process comes first, so index 1 is "z0" again.
  Peer writer(file, {"write", "a", "1"});
  ASSERT_EQ(writer.Wait(), 0);
  length = 256;
  // The same handle, asked for index 1 after the other process's write, sees the new key, so
  // enumeration is not fixed at its first call.
  ASSERT_EQ(RegEnumKeyExW(parent, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(name), u"z0");
  RegCloseKey(parent);
}

TEST_F(RegistryFile, ANamedFileInAMissingFolderIsRefusedThePerUserFileGetsItsFolders) {
  std::string file = dir.File("a/b/registry.db");
  // The folder a/b does not exist, and a file named explicitly gets no folders made for it.
  quibtest::UseRegistry(file);
  quibcore::ClearRegistryError();
  HKEY key = 0;
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Made", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_CANTOPEN);
  quibcore::RegistryError error = quibcore::LastRegistryError();
  EXPECT_EQ(error.code, ERROR_CANTOPEN);
  // The error text names the file, its folder and the system's reason.
  EXPECT_EQ(error.text, "cannot open the registry " + file + ": the folder " + dir.File("a/b") +
                            ": No such file or directory");
  // Nothing was created, not even the first folder a.
  EXPECT_FALSE(std::ifstream(dir.File("a")).good());

  // Copied into strings because later setenv and unsetenv calls may invalidate the pointers getenv
  // returned.
  const char* saved = std::getenv("QUIB_REGISTRY");
  std::string savedValue = saved ? saved : "";
  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  std::string savedXdgValue = savedXdg ? savedXdg : "";
  unsetenv("QUIB_REGISTRY");
  setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
  // After ResetRegistry the file is chosen again from the environment; with QUIB_REGISTRY unset it
  // falls back to XDG_DATA_HOME.
  quibtest::ResetRegistry();
  RegCloseKey(CreateKey(HKEY_LOCAL_MACHINE, u"Made"));
  quibtest::UseRegistry(":memory:");
  // The per-user file exists and holds data, so its missing folders were created.
  EXPECT_FALSE(ReadFile(dir.File("data/quibvoicerec/registry.db")).empty());
  // Both variables are restored as found and the registry reset again, so later tests see the
  // original file choice.
  if (saved) setenv("QUIB_REGISTRY", savedValue.c_str(), 1);
  if (savedXdg)
    setenv("XDG_DATA_HOME", savedXdgValue.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  quibtest::ResetRegistry();
}

TEST_F(RegistryFile, TheFileIsNamedByTheEnvironmentOrThePerUserDataDirectory) {
  const char* saved = std::getenv("QUIB_REGISTRY");
  std::string savedValue = saved ? saved : "";
  const char* savedXdg = std::getenv("XDG_DATA_HOME");
  std::string savedXdgValue = savedXdg ? savedXdg : "";

  setenv("QUIB_REGISTRY", dir.File("env.db").c_str(), 1);
  quibtest::ResetRegistry();
  // When QUIB_REGISTRY is set, it names the file directly.
  EXPECT_EQ(quibtest::RegistryPath(), dir.File("env.db"));
  RegCloseKey(CreateKey(HKEY_USERS, u"FromEnvironment"));
  EXPECT_FALSE(ReadFile(dir.File("env.db")).empty());

  unsetenv("QUIB_REGISTRY");
  setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
  quibtest::ResetRegistry();
  // Without it, the file is registry.db in a quibvoicerec folder under XDG_DATA_HOME.
  EXPECT_EQ(quibtest::RegistryPath(), dir.File("data") + "/quibvoicerec/registry.db");

  if (saved) setenv("QUIB_REGISTRY", savedValue.c_str(), 1);
  if (savedXdg)
    setenv("XDG_DATA_HOME", savedXdgValue.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  quibtest::ResetRegistry();
}

// A database made directly with SQLite, by someone else than the registry.
void MakeForeignDatabase(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  // ASSERT in this void helper returns only from the helper; the caller goes on and then fails on
  // the file's contents.
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

TEST_F(RegistryFile, AFileThatIsNotARegistryIsRefusedAndLeftAsItIs) {
  // A genuine registry file to damage.
  std::string good = dir.File("good.db");
  quibtest::UseRegistry(good);
  HKEY key = CreateKey(HKEY_CLASSES_ROOT, u"Some\\Keys");
  // 200 distinct names vAa to vZh: i % 26 picks the capital letter and i / 26 (0 to 7) the small
  // one, each value holding 300 characters.
  for (int i = 0; i < 200; ++i) SetString(key, (u"v" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                                std::u16string(1, static_cast<char16_t>(u'a' + i / 26))).c_str(),
                                           std::u16string(300, u'x'));
  quibtest::UseRegistry(":memory:");
  std::string registry = ReadFile(good);
  // More than 8192 bytes, so damage starting at 4096 leaves the start of the file, with SQLite's
  // header, as written while it hits later pages.
  ASSERT_GT(registry.size(), 8192u);

  std::string damaged = registry;
  for (std::size_t i = 4096; i < damaged.size(); i += 7) damaged[i] = static_cast<char>(0xA5);

  struct Case {
    const char* name;
    std::string bytes;  // empty: made with SQLite below
    const char* sql;
  } cases[] = {
      {"text", "this is not a database, just some text\n", nullptr},
      {"truncated", registry.substr(0, 3000), nullptr},
      {"damaged pages", damaged, nullptr},
      {"another program's database", "", "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT)"},
      {"a newer registry", "", "PRAGMA application_id=1364346183; PRAGMA user_version=9; CREATE TABLE keys(id)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // &c − cases is the case's index, giving bad-0.db to bad-4.db.
    std::string file = dir.File(std::string("bad-") + std::to_string(&c - cases) + ".db");
    if (c.sql)
      MakeForeignDatabase(file, c.sql);
    else
      WriteFile(file, c.bytes);
    // Kept to compare at the end: opening and refusing must not change a single byte.
    std::string before = ReadFile(file);
    quibtest::UseRegistry(file);
    // out is preset to a non-zero value, so the check below shows the failure set it to 0.
    HKEY out = 0x99;
    SetLastError(0);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Some", 0, KEY_READ, &out), ERROR_BADDB);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BADDB));
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, u"New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
              ERROR_BADDB);
    quibtest::UseRegistry(":memory:");
    EXPECT_EQ(ReadFile(file), before);
  }
}

TEST_F(RegistryFile, AnEmptyFileBecomesARegistry) {
  std::string file = dir.File("empty.db");
  // A zero-length file is taken as a new registry, not as a foreign file.
  WriteFile(file, "");
  quibtest::UseRegistry(file);
  RegCloseKey(CreateKey(HKEY_CLASSES_ROOT, u"Fresh"));
  // Opening the same file again shows the key was stored; the empty path u"" opens the root
  // itself.
  quibtest::UseRegistry(file);
  EXPECT_EQ(SubkeyCount(HKEY_CLASSES_ROOT, u""), 1u);
}

TEST_F(RegistryFile, WritersInSeveralProcessesAndThreadsLoseNoUpdate) {
  std::string file = dir.File("busy.db");
  // 60 keys for each of four writers, two processes and two threads, make 240.
  constexpr int kEach = 60;
  quibtest::UseRegistry(file);
  {
    Peer first(file, {"write", "p", std::to_string(kEach)});
    Peer second(file, {"write", "q", std::to_string(kEach)});
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([t] {
        for (int i = 0; i < kEach; ++i) {
          // Names run t0_Aa to t1_Ch: i / 26 (0 to 2) picks the capital letter and i % 26 the
          // small one.
          std::u16string name = u"Peer\\t" + std::u16string(1, static_cast<char16_t>(u'0' + t)) + u"_" +
                                std::u16string(1, static_cast<char16_t>(u'A' + i / 26)) +
                                std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
          HKEY key = 0;
          // ASSERT inside the lambda returns only from that thread's function, not from the test.
          ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                    nullptr),
                    ERROR_SUCCESS);
          ASSERT_EQ(SetDword(key, u"i", static_cast<DWORD>(i)), ERROR_SUCCESS);
          RegCloseKey(key);
        }
      });
    }
    // Both threads are joined and both processes waited on inside the block, so every write is
    // done before counting.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(second.Wait(), 0);
  }
  // 4 × 60 = 240 subkeys: no writer's key was lost.
  EXPECT_EQ(SubkeyCount(HKEY_CURRENT_USER, u"Peer"), 4u * kEach);
  // Separate processes confirm each peer's keys and values as stored in the file.
  Peer checkFirst(file, {"check", "p", std::to_string(kEach)});
  Peer checkSecond(file, {"check", "q", std::to_string(kEach)});
  EXPECT_EQ(checkFirst.Wait(), 0);
  EXPECT_EQ(checkSecond.Wait(), 0);
}

}  // namespace
