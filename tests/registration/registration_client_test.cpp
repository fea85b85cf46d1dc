// Registration as a client sees it: the library loaded through the platform
// loader, its two exports, and the registry entries they leave, over an
// in-memory registry.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "automation/contract.h"
#include "platform/automation.h"
#include "platform/resources.h"
#include "quib_test_support.h"
#include "quibtest/oleaut.h"
#include "registry_snapshot.h"

namespace {

using quibtest::PutKey;
using quibtest::RegistryLines;
using quibtest::Snapshot;

// Both ids are matched as text against snapshot lines, so their case and braces must be exactly as
// the script writes them.
const std::string kClass = "{6E3A5C22-2B7D-4F18-A9C4-5D0E7B31F2A8}";
const std::string kLibrary = "{6E3A5C13-2B7D-4F18-A9C4-5D0E7B31F2A8}";

// Each test starts with an empty in-memory registry; SetUp resolves both exports and records the
// library's own file path, which RegisteredTable expects as the InprocServer32 value.
class Registration : public quibtest::InMemoryRegistry {
 protected:
  using Export = HRESULT (*)();

  void SetUp() override {
    InMemoryRegistry::SetUp();
    ASSERT_NE(library_.module, nullptr);
    registerServer_ = library_.Proc<HRESULT()>(u"DllRegisterServer");
    unregisterServer_ = library_.Proc<HRESULT()>(u"DllUnregisterServer");
    ASSERT_NE(registerServer_, nullptr);
    ASSERT_NE(unregisterServer_, nullptr);
    WCHAR path[260];
    // The returned character count bounds the copied text, so no terminator has to be found; a
    // count of 0 means the call failed.
    const DWORD length = GetModuleFileNameW(library_.module, path, 260);
    ASSERT_GT(length, 0u);
    libraryPath_ = quibtest::Narrow(std::u16string(path, length));
  }

  HRESULT Register() { return registerServer_(); }
  HRESULT Unregister() { return unregisterServer_(); }

  // What the script wrote: everything under HKEY_CLASSES_ROOT but the
  // entries of the type library's own registration.
  static RegistryLines ScriptLines() {
    RegistryLines lines;
    // rfind at position 0 is a prefix test, so only lines whose path begins with TypeLib or
    // Interface are dropped, while the class key's own "CLSID\...\TypeLib" line is kept.
    for (const std::string& line : Snapshot(HKEY_CLASSES_ROOT))
      if (line.rfind("TypeLib", 0) != 0 && line.rfind("Interface", 0) != 0) lines.insert(line);
    return lines;
  }

  // Every key appears once as its bare path and, when it has a default value, again as "path @ =
  // S:value"; Programmable has no value, and the CLSID root is listed because the snapshot lists
  // every key.
  RegistryLines RegisteredTable() const {
    const std::string progId = "QuibVoiceRec.quibVoiceRec.1", independent = "QuibVoiceRec.quibVoiceRec";
    const std::string classKey = "CLSID\\" + kClass;
    return {
        progId,
        progId + " @ = S:quibVoiceRec Class",
        progId + "\\CLSID",
        progId + "\\CLSID @ = S:" + kClass,
        independent,
        independent + " @ = S:quibVoiceRec Class",
        independent + "\\CLSID",
        independent + "\\CLSID @ = S:" + kClass,
        independent + "\\CurVer",
        independent + "\\CurVer @ = S:" + progId,
        "CLSID",
        classKey,
        classKey + " @ = S:quibVoiceRec Class",
        classKey + "\\ProgID",
        classKey + "\\ProgID @ = S:" + progId,
        classKey + "\\VersionIndependentProgID",
        classKey + "\\VersionIndependentProgID @ = S:" + independent,
        classKey + "\\Programmable",
        classKey + "\\InprocServer32",
        classKey + "\\InprocServer32 @ = S:" + libraryPath_,
        classKey + "\\TypeLib",
        classKey + "\\TypeLib @ = S:" + kLibrary,
    };
  }

  quibtest::LoadedLibrary library_;
  HRESULT (*registerServer_)() = nullptr;
  HRESULT (*unregisterServer_)() = nullptr;
  std::string libraryPath_;
};

// The script as other tools read it: text with lines ended by carriage
// return and line feed, one tab per level of nesting, no NUL, and the
// library's path left to the %MODULE% placeholder.
TEST_F(Registration, TheLibraryCarriesItsScriptAsText) {
  // The script is looked up as resource 101 of type REGISTRY in the loaded library.
  HRSRC resource = FindResourceW(library_.module, MAKEINTRESOURCEW(101), u"REGISTRY");
  ASSERT_NE(resource, nullptr);
  HGLOBAL loaded = LoadResource(library_.module, resource);
  ASSERT_NE(loaded, nullptr);
  const char* bytes = static_cast<const char*>(LockResource(loaded));
  ASSERT_NE(bytes, nullptr);
  // The text is built from exactly SizeofResource bytes, so an embedded NUL would survive into it
  // and be caught by the next check.
  const std::string text(bytes, SizeofResource(library_.module, resource));
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.find('\0'), std::string::npos);
  EXPECT_NE(text.find("%MODULE%"), std::string::npos);
  ASSERT_GE(text.size(), 2u);
  // The final line must also end in CR LF, or the search inside the loop would return npos for it.
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  int depth = 0;
  // Each pass takes the text from at up to the next CR LF, then steps past those two characters.
  for (std::size_t at = 0, end; at < text.size(); at = end + 2) {
    end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    SCOPED_TRACE(line);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "a line end other than CR LF";
    // The index of the first non-tab character is the number of leading tabs; npos means the line
    // holds only tabs or nothing.
    const std::size_t tabs = line.find_first_not_of('\t');
    ASSERT_NE(tabs, std::string::npos) << "an empty line";
    // A closing brace lowers the depth before the check and an opening brace raises it after, so
    // braces sit level with their block's header. For example, "{" at depth 0 has no tabs, the
    // lines after it have one, and the matching "}" again has none.
    if (line[tabs] == '}') --depth;
    EXPECT_EQ(tabs, static_cast<std::size_t>(depth));
    if (line[tabs] == '{') ++depth;
  }
  // Braces must balance over the whole script.
  EXPECT_EQ(depth, 0);
}

// The class's server entry names the file the library was registered from,
// wherever it lies and whatever its name holds.
TEST_F(Registration, ACopyOfTheLibraryRegistersItsOwnPath) {
  char folder[] = "/tmp/quib-copy-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so folder then names the created directory.
  ASSERT_NE(mkdtemp(folder), nullptr);
  // A space and an apostrophe in the file name check that the path is written as it is.
  const std::string copy = std::string(folder) + "/today's notes.so";
  std::filesystem::copy_file(QUIB_LIBRARY_PATH, copy);
  {
    // The copy is loaded only inside this block, so it is unloaded before its folder is removed.
    quibtest::LoadedLibrary library(copy);
    ASSERT_NE(library.module, nullptr);
    auto registerServer = library.Proc<HRESULT()>(u"DllRegisterServer");
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
  }
  std::filesystem::remove_all(folder);
  const std::string entry = "CLSID\\" + kClass + "\\InprocServer32 @ = S:";
  // The copy's path must be registered once, and the test library's own path not at all.
  EXPECT_EQ(Snapshot(HKEY_CLASSES_ROOT).count(entry + copy), 1u);
  EXPECT_EQ(Snapshot(HKEY_CLASSES_ROOT).count(entry + libraryPath_), 0u);
}

TEST_F(Registration, RegisterWritesTheClassTable) {
  ASSERT_EQ(Register(), S_OK);
  EXPECT_EQ(ScriptLines(), RegisteredTable());
}

TEST_F(Registration, RegisterAgainRenewsTheClassKeyOnly) {
  ASSERT_EQ(Register(), S_OK);
  // These additions sit under the class key, under a subkey of it, and under the
  // version-independent ProgID, and one overwrites the ProgID's default value. After the second
  // run, only the additions under the version-independent ProgID survive.
  PutKey(HKEY_CLASSES_ROOT, quibtest::Wide("CLSID\\" + kClass + "\\Added"), u"x");
  PutKey(HKEY_CLASSES_ROOT, quibtest::Wide("CLSID\\" + kClass + "\\Programmable\\Added"));
  PutKey(HKEY_CLASSES_ROOT, u"QuibVoiceRec.quibVoiceRec\\Added", u"kept");
  PutKey(HKEY_CLASSES_ROOT, u"QuibVoiceRec.quibVoiceRec.1", u"stale");
  ASSERT_EQ(Register(), S_OK);
  RegistryLines expected = RegisteredTable();
  expected.insert("QuibVoiceRec.quibVoiceRec\\Added");
  expected.insert("QuibVoiceRec.quibVoiceRec\\Added @ = S:kept");
  EXPECT_EQ(ScriptLines(), expected);
}

TEST_F(Registration, UnregisterRemovesEverythingButTheClassRoot) {
  // Entries outside the script must survive, as must the CLSID root that the script's class key
  // sits under.
  PutKey(HKEY_CLASSES_ROOT, u"CLSID\\{Another}", u"another class");
  PutKey(HKEY_CLASSES_ROOT, u"Unrelated", u"u");
  ASSERT_EQ(Register(), S_OK);
  ASSERT_EQ(Unregister(), S_OK);
  EXPECT_EQ(ScriptLines(), (RegistryLines{"CLSID", "CLSID\\{Another}", "CLSID\\{Another} @ = S:another class",
                                          "Unrelated", "Unrelated @ = S:u"}));
}

TEST_F(Registration, UnregisterTwiceChangesNothing) {
  ASSERT_EQ(Register(), S_OK);
  ASSERT_EQ(Unregister(), S_OK);
  // The state after the first unregistration is the baseline that the second must leave unchanged.
  const RegistryLines after = Snapshot(HKEY_CLASSES_ROOT);
  EXPECT_EQ(Unregister(), S_OK);
  EXPECT_EQ(Snapshot(HKEY_CLASSES_ROOT), after);
}

TEST_F(Registration, UnregisterOfAnEmptyRegistryChangesNothing) {
  // Unregistering with nothing present succeeds and creates no keys.
  EXPECT_EQ(Unregister(), S_OK);
  EXPECT_TRUE(Snapshot(HKEY_CLASSES_ROOT).empty());
}

TEST_F(Registration, UnregisterKeepsWhatOthersAddedBeneathTheClassKey) {
  ASSERT_EQ(Register(), S_OK);
  // A foreign subkey keeps the class key and its default value in place, while every other script
  // subkey is removed.
  PutKey(HKEY_CLASSES_ROOT, quibtest::Wide("CLSID\\" + kClass + "\\Implemented Categories\\{Cat}"));
  ASSERT_EQ(Unregister(), S_OK);
  const std::string classKey = "CLSID\\" + kClass;
  EXPECT_EQ(ScriptLines(), (RegistryLines{"CLSID", classKey, classKey + " @ = S:quibVoiceRec Class",
                                          classKey + "\\Implemented Categories",
                                          classKey + "\\Implemented Categories\\{Cat}"}));
}

// The type library's own entries under HKEY_CLASSES_ROOT\TypeLib.
bool TypeLibraryRegistered() {
  // Only the exact version key line counts, not its subkeys or its value line.
  for (const std::string& line : Snapshot(HKEY_CLASSES_ROOT))
    if (line == "TypeLib\\" + kLibrary + "\\1.0") return true;
  return false;
}

TEST_F(Registration, RegisterAlsoRegistersTheTypeLibraryAndUnregisterLeavesIt) {
  // LiveTypeLibraries counts type libraries currently loaded; an unchanged count means
  // registration released the one it loaded.
  const long live = quibtest::LiveTypeLibraries();
  ASSERT_EQ(Register(), S_OK);
  EXPECT_TRUE(TypeLibraryRegistered());
  EXPECT_EQ(quibtest::LiveTypeLibraries(), live) << "registration left its type library loaded";
  ASSERT_EQ(Unregister(), S_OK);
  // Unregistration leaves the type library's entries in place.
  EXPECT_TRUE(TypeLibraryRegistered());
  EXPECT_EQ(quibtest::LiveTypeLibraries(), live);
}

// Late-bound callers find the members through the registered type library.
TEST_F(Registration, LateBoundCallsWorkOnceRegistered) {
  // Each lookup creates a new object and asks it for the DISPID of one name, with locale 0,
  // returning the lookup's HRESULT.
  auto memberId = [&](const char16_t* name, DISPID& id) {
    quibtest::Ref<IDispatch> object;
    EXPECT_EQ(library_.CreateInstance(CLSID_quibVoiceRec, IID_IDispatch, object.put_void()), S_OK);
    std::u16string text = name;
    // GetIDsOfNames takes non-const name pointers, so a mutable copy of the name is passed.
    LPOLESTR names[] = {text.data()};
    return object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  };
  DISPID id = 0;
  EXPECT_TRUE(FAILED(memberId(u"Record", id))) << "no type library registered yet";
  ASSERT_EQ(Register(), S_OK);
  ASSERT_EQ(memberId(u"Record", id), S_OK);
  EXPECT_EQ(id, 3);
  // The lowercase spelling "active" must still resolve, here to id 11.
  ASSERT_EQ(memberId(u"active", id), S_OK);
  EXPECT_EQ(id, 11);
}

}  // namespace
