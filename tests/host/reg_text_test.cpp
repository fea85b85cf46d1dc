// quibhost reg export and import against generated registries: everything the
// registry can hold comes back byte for byte, and faulty text is refused with
// its line number, changing nothing.
#include <gtest/gtest.h>
#include <quibtest/registry.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/errors.h"
#include "platform/registry.h"
#include "shell_run.h"

namespace {

using HostRun = quibtest::CommandRun;

// One entry of a registry dump: key path (names as units, joined by '\'),
// value name, type and bytes; a key alone has no value name and type ~0.
using Entry = std::tuple<std::u16string, std::u16string, DWORD, std::string>;

// Appends the key itself with an empty value name and type ~0, then each value, then recurses into
// each subkey in enumeration order. Two dumps compare equal only if keys, values, bytes and their
// order all match. A failed ASSERT here returns from this call only, and gtest still records the
// failure.
void DumpKey(HKEY key, const std::u16string& path, std::vector<Entry>& out) {
  out.emplace_back(path, u"", ~0u, "");
  for (DWORD i = 0;; ++i) {
    // The name buffer holds 16384 units. length goes in as that size and comes back as the name's
    // length. The first call passes no data buffer, so it returns only the type and the byte size.
    // Any result other than ERROR_SUCCESS ends the loop, the end of the list included.
    std::u16string name(16384, u'\0');
    DWORD length = 16384, type = 0, size = 0;
    if (RegEnumValueW(key, i, name.data(), &length, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    name.resize(length);
    std::string data(size, '\0');
    // The second call reads the bytes into a buffer of exactly the reported size.
    ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size), 0);
    out.emplace_back(path, name, type, data);
  }
  for (DWORD i = 0;; ++i) {
    // Subkey names are read into 256 units. The generated names have at most 12 units plus a
    // two-unit pair.
    char16_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY child = 0;
    ASSERT_EQ(RegOpenKeyExW(key, std::u16string(name, length).c_str(), 0, KEY_READ, &child), 0);
    DumpKey(child, path + u"\\" + std::u16string(name, length), out);
    RegCloseKey(child);
  }
}

// Each root's path is a single digit made from the low two bits of its handle. The dumps of the
// four roots are concatenated in this fixed order.
std::vector<Entry> Dump() {
  std::vector<Entry> out;
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS})
    DumpKey(root, std::u16string(1, static_cast<char16_t>(u'0' + (root & 3))), out);
  return out;
}

class RegText : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quib-regtext-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so pattern then names the created directory.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  // Switches the in-process registry back to ':memory:' before dir_, which holds the test's
  // database files, is removed.
  void TearDown() override {
    quibtest::UseRegistry(":memory:");
    std::filesystem::remove_all(dir_);
  }

  // Runs the host through QUIB_HOST_RUNNER inside dir_, with QUIB_REGISTRY naming the registry
  // file. stderr is merged into output, so the tests search one text for the messages. arguments
  // is pasted in unquoted, so callers quote paths themselves.
  HostRun Host(const std::string& registry, const std::string& arguments) const {
    std::string command = "cd '" + dir_.string() + "' && QUIB_REGISTRY='" + registry + "' " + QUIB_HOST_RUNNER +
                          " '" + QUIB_HOST_PATH + "' " + arguments + " 2>&1";
    return quibtest::RunShell(command);
  }

  std::string Write(const std::string& name, const std::string& text) const {
    std::filesystem::path path = dir_ / name;
    // Binary mode writes the bytes unchanged and replaces any earlier file of that name.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

// Names and texts from units that the .reg text must carry with care.
std::u16string RandomText(std::mt19937& random, std::size_t maxLength, bool keyName) {
  // The units include the .reg syntax characters (quote, backslash, brackets, '=', '@', ';',
  // comma), line breaks, control units, lone surrogate halves and 0xFFFF.
  static const char16_t kUnits[] = {u'a',  u'Z',   u'0',    u' ',    u'"',    u'\\',   u'%',    u']',
                                    u'[',  u'=',   u'@',    u';',    u'\r',   u'\n',   u'\t',   u'\x01',
                                    u'\x7f', u'\xe9', u'\x416', u'\xd800', u'\xdc00', u'\xfffd', u'\xffff', u','};
  // A key name gets at least one unit. A value name or a text may be empty.
  std::uniform_int_distribution<std::size_t> length(keyName ? 1 : 0, maxLength);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kUnits) - 1);
  std::u16string text;
  const std::size_t n = length(random);
  // Skipped backslashes are not counted, so the text still reaches exactly n units.
  while (text.size() < n) {
    char16_t c = kUnits[pick(random)];
    if (keyName && c == u'\\') continue;  // the separator, never part of a key name
    text += c;
  }
  // The pair is added after the length is reached, so a text may be up to maxLength + 2 units
  // long. An empty text stays empty.
  if (random() % 4 == 0 && n > 0) text += u"\xd83d\xde00";  // a surrogate pair
  return text;
}

// For six seeds this builds a random registry in a file and dumps it. It then exports it with the
// host, imports the text into a second file, and exports that again. Both the two texts and the
// two dumps must match.
TEST_F(RegText, GeneratedRegistriesRoundTrip) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const std::string first = Path("first" + std::to_string(seed) + ".db");
    const std::string second = Path("second" + std::to_string(seed) + ".db");
    quibtest::UseRegistry(first);
    // Each entry is a handle and its depth. New keys are added to the list, so later keys may be
    // created under earlier ones. The roots have depth 0.
    std::vector<std::pair<HKEY, int>> keys = {{HKEY_CURRENT_USER, 0}, {HKEY_CLASSES_ROOT, 0}};
    for (int k = 0; k < 40; ++k) {
      const auto [parent, depth] = keys[random() % keys.size()];
      HKEY key = 0;
      ASSERT_EQ(RegCreateKeyExW(parent, RandomText(random, 12, true).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &key, nullptr),
                0);
      keys.push_back({key, depth + 1});
      // Each key gets 0 to 3 values. A repeated name sets the same value again.
      for (int v = static_cast<int>(random() % 4); v > 0; --v) {
        const std::u16string name = RandomText(random, 10, false);
        std::string data;
        DWORD type = std::array<DWORD, 4>{REG_NONE, REG_SZ, REG_BINARY, REG_DWORD}[random() % 4];
        // A REG_DWORD gets 4 bytes. Half of the REG_SZ values take the size of a generated text.
        // Everything else gets 0 to 8 bytes.
        if (type == REG_DWORD) {
          data.resize(4);
        } else if (type == REG_SZ && random() % 2) {
          std::u16string text = RandomText(random, 20, false);
          if (random() % 3 == 0) text += std::u16string(1, u'\0') + u"after the NUL";
          text += u'\0';
          data.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);
        } else {
          data.resize(random() % 9);  // odd sizes of REG_SZ too
        }
        for (char& b : data) b = static_cast<char>(random());
        ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size())),
                  0);
      }
    }
    // Only created keys are closed. The roots, with depth 0, stay open.
    for (auto& [key, depth] : keys)
      if (depth > 0) RegCloseKey(key);
    // The original dump is taken while this process still uses the first file.
    const std::vector<Entry> original = Dump();
    quibtest::UseRegistry(":memory:");

    HostRun exported = Host(first, "reg export");
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    const std::string text = Write("export" + std::to_string(seed) + ".reg", exported.output);
    HostRun imported = Host(second, "reg import '" + text + "'");
    ASSERT_EQ(imported.exitCode, 0) << imported.output;
    HostRun again = Host(second, "reg export");
    // The re-export from the imported registry must be the same text as the first export.
    EXPECT_EQ(again.output, exported.output);

    // Comparing dumps checks the bytes themselves, beyond what the text shows.
    quibtest::UseRegistry(second);
    EXPECT_EQ(Dump(), original);
    quibtest::UseRegistry(":memory:");
  }
}

TEST_F(RegText, FaultyTextIsRefusedWithItsLineAndChangesNothing) {
  const std::string header = "Windows Registry Editor Version 5.00\n";
  const std::string good = "[HKEY_CURRENT_USER\\Imported]\n\"kept\"=\"no\"\n";
  struct Case {
    std::string text;
    const char* says;
  } cases[] = {
      {header + good + "\"a\"=hex(fffffffffffffffffffff):00\n", ":4: hex(N): the type N must be"},
      {header + good + "\"a\"=hex(100000001):00\n", ":4: hex(N): the type N must be"},
      {header + good + "\"a\"=hex(7):00\n", ":4: the registry refused the value"},
      {header + good + "\"a\"=dword:123456789\n", ":4: dword:"},
      {header + good + "\"a\"=hex:0,1,\\\n  2,\\\n", ":4: the file ends inside a line continued"},
      {header + good + "\"a\"=hex:" + std::string(9u << 20, '0') + "\n", ":4: the line is longer than"},
      {header + good + "[HKCU\\a\\\\b]\n", ":4: '" "HKCU\\a\\\\b' has an empty key name"},
      {header + good + "\n\n\"a\"=\"b\"\"c\"\n", ":6: text after the string value"},
  };
  const std::string registry = Path("registry.db");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const std::string file = Write("bad.reg", c.text);
    HostRun run = Host(registry, "reg import '" + file + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find(file + c.says), std::string::npos) << run.output.substr(0, 400);
    EXPECT_NE(run.output.find("nothing imported"), std::string::npos) << run.output.substr(0, 400);
    // The registry file is shared by all cases. The export fails only because HKCU\Imported does
    // not exist, which shows that neither this case nor any earlier one applied its good lines.
    EXPECT_EQ(Host(registry, "reg export HKCU\\\\Imported").exitCode, 1) << "the good lines were not kept";
  }
  // /dev/zero never ends and has no header, so the import must stop at the header check.
  HostRun endless = Host(registry, "reg import /dev/zero");
  EXPECT_EQ(endless.exitCode, 1);
  EXPECT_NE(endless.output.find("does not start with"), std::string::npos) << endless.output;
}

TEST_F(RegText, ADamagedRegistryOrADirectoryFailsClearly) {
  // 8192 'x' bytes stand where a registry file should be. Both a full export and an export of one
  // root must report it.
  const std::string damaged = Write("damaged.db", std::string(8192, 'x'));
  for (const char* arguments : {"reg export", "reg export HKCU"}) {
    SCOPED_TRACE(arguments);
    HostRun run = Host(damaged, arguments);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("damaged or not a registry"), std::string::npos) << run.output;
  }
  // A directory given as the script or as the import file must fail with its own message.
  std::filesystem::create_directory(dir_ / "folder");
  HostRun script = Host(Path("registry.db"), "script '" + Path("folder") + "'");
  EXPECT_EQ(script.exitCode, 1);
  EXPECT_NE(script.output.find("is a directory"), std::string::npos) << script.output;
  HostRun import = Host(Path("registry.db"), "reg import '" + Path("folder") + "'");
  EXPECT_EQ(import.exitCode, 1);
  EXPECT_NE(import.output.find("is a directory"), std::string::npos) << import.output;
}

}  // namespace
