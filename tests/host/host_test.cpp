// quibhost end to end: each test runs the built program in processes of its
// own against a registry file of the test's, as a person would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "quiboleaut/typelib_format.h"
#include "shell_run.h"
#include "sound_devices.h"

namespace {

// Standard output and standard error, interleaved.
using HostRun = quibtest::CommandRun;

class HostTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quibhost-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    registry_ = dir_ / "registry.db";
  }
  void TearDown() override {
    if (geteuid() == 0) std::system(("chattr -i '" + registry_.string() + "' 2>/dev/null").c_str());
    std::filesystem::remove_all(dir_);
  }

  // Makes the registry file unwritable for quibhost: read-only for a user,
  // immutable for root (whom permissions do not stop). False where neither
  // can be done.
  bool MakeRegistryUnwritable() const {
    if (geteuid() != 0) {
      std::filesystem::permissions(registry_, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                  std::filesystem::perms::others_read);
      return true;
    }
    return std::system(("chattr +i '" + registry_.string() + "' 2>/dev/null").c_str()) == 0;
  }

  // The files of the test's folder whose names start with the registry's.
  std::vector<std::string> RegistryFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      if (name.rfind(registry_.filename().string(), 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  HostRun Host(const std::string& arguments, const std::string& environment = "") const {
    return Program(QUIB_HOST_PATH, arguments, environment);
  }

  // Runs a program of the build with the test's registry (and `environment`,
  // assignments for the shell).
  HostRun Program(const std::string& program, const std::string& arguments,
                  const std::string& environment = "") const {
    std::string command = "cd '" + dir_.string() + "' && QUIB_REGISTRY='" + registry_.string() + "' " +
                          environment + " " + QUIB_HOST_RUNNER + " '" + program + "' " + arguments + " 2>&1";
    return quibtest::RunShell(command);
  }

  std::string Write(const std::string& name, const std::string& text) const {
    std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  std::filesystem::path dir_;
  std::filesystem::path registry_;
};

TEST_F(HostTest, EveryCommandHasHelp) {
  for (const char* command : {"--help", "register --help", "demo --help", "call --help", "script --help",
                              "typelib --help", "reg --help", "run --help"}) {
    SCOPED_TRACE(command);
    HostRun run = Host(command);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.output.find("usage: quibhost"), std::string::npos) << run.output;
  }
}

TEST_F(HostTest, EveryProgramHasHelpAndVersion) {
  struct Case {
    const char* program;
    const char* name;
  } cases[] = {{QUIB_HOST_PATH, "quibhost"}, {QUIB_TLBC_PATH, "tlbc"}, {QUIB_RESCOMP_PATH, "quib_rescomp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRun version = Program(c.program, "--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, std::string(c.name) + " " + QUIB_VERSION + "\n");
    HostRun help = Program(c.program, "--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.output.find("usage: "), std::string::npos) << help.output;
  }
}

TEST_F(HostTest, RegisterExitCodesTellTheFailuresApart) {
  struct Case {
    std::string arguments;
    int exitCode;
    const char* says;
  } cases[] = {
      {"register", 2, "no library named"},
      {"register /nonexistent/libnothing.so", 3, "cannot load"},
      {std::string("register ") + QUIB_CORE_PATH, 4, "no entry point DllRegisterServer"},
      {std::string("register -u ") + QUIB_CORE_PATH, 4, "no entry point DllUnregisterServer"},
      {"register -s /nonexistent/libnothing.so", 3, ""},
      {std::string("register ") + QUIB_FAILING_REGISTRATION_PATH, 1, "DllRegisterServer in "},
      {std::string("register ") + QUIB_FAILING_REGISTRATION_PATH, 1, "failed: 0x80004005 E_FAIL"},
      {std::string("register -u ") + QUIB_FAILING_REGISTRATION_PATH, 1, "DllUnregisterServer in "},
      {std::string("register -s ") + QUIB_FAILING_REGISTRATION_PATH, 1, ""},
      {"frobnicate", 2, "unknown command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    HostRun run = Host(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    if (*c.says)
      EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    else
      EXPECT_EQ(run.output, "");
  }
}

TEST_F(HostTest, TheRegistryOptionChoosesTheFileForOneCommand) {
  const std::string library = QUIB_LIBRARY_PATH;
  const std::filesystem::path other = dir_ / "other.db";
  const std::string option = "--registry '" + other.string() + "' ";
  HostRun registered = Host(option + "register '" + library + "'");
  ASSERT_EQ(registered.exitCode, 0) << registered.output;
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_FALSE(std::filesystem::exists(registry_)) << "the registry of QUIB_REGISTRY was used";
  HostRun active = Host(option + "call QuibVoiceRec.quibVoiceRec Active");
  EXPECT_EQ(active.exitCode, 0) << active.output;
  EXPECT_EQ(active.output, "0\n");
  EXPECT_EQ(Host("call QuibVoiceRec.quibVoiceRec Active").exitCode, 1) << "the option lasts for one command";
  EXPECT_NE(Host(option + "reg export 'HKCR\\QuibVoiceRec.quibVoiceRec'").output.find("quibVoiceRec Class"),
            std::string::npos);
  ASSERT_EQ(Host(option + "register -u -s '" + library + "'").exitCode, 0);
  EXPECT_EQ(Host(option + "call QuibVoiceRec.quibVoiceRec Active").exitCode, 1);
  EXPECT_EQ(Host("--registry").exitCode, 2);
}

TEST_F(HostTest, RegistryExportImportRoundTrip) {
  std::string file = Write("in.reg",
                           "Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_CURRENT_USER\\Software\\Quib Test]\r\n"
                           "@=\"default \\\"text\\\"\"\r\n"
                           "\"Count\"=dword:0000002a\r\n"
                           "\"Bytes\"=hex:0a,1b,\\\r\n  ff\r\n"
                           "\"Nothing\"=hex(0):\r\n"
                           "\r\n[HKEY_CURRENT_USER\\Software\\Quib Test\\Child]\r\n"
                           "\"Path\"=\"C:\\\\Notes\\\\\"\r\n");
  HostRun imported = Host("reg import '" + file + "'");
  ASSERT_EQ(imported.exitCode, 0) << imported.output;
  HostRun exported = Host("reg export 'HKCU\\Software\\Quib Test'");
  ASSERT_EQ(exported.exitCode, 0) << exported.output;
  const std::string expected =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\Software\\Quib Test]\n"
      "@=\"default \\\"text\\\"\"\n"
      "\"Bytes\"=hex:0a,1b,ff\n"
      "\"Count\"=dword:0000002a\n"
      "\"Nothing\"=hex(0):\n"
      "\n[HKEY_CURRENT_USER\\Software\\Quib Test\\Child]\n"
      "\"Path\"=\"C:\\\\Notes\\\\\"\n";
  EXPECT_EQ(exported.output, expected);

  // Its own export imports again into an empty registry and exports the same.
  std::string again = Write("again.reg", exported.output);
  std::filesystem::remove(registry_);
  ASSERT_EQ(Host("reg import '" + again + "'").exitCode, 0);
  EXPECT_EQ(Host("reg export 'HKEY_CURRENT_USER\\Software\\Quib Test'").output, expected);

  // Deletions: a value with "=-", a tree with [-KEY].
  std::string removal = Write("remove.reg",
                              "Windows Registry Editor Version 5.00\n\n"
                              "[HKEY_CURRENT_USER\\Software\\Quib Test]\n\"Count\"=-\n\n"
                              "[-HKEY_CURRENT_USER\\Software\\Quib Test\\Child]\n");
  ASSERT_EQ(Host("reg import '" + removal + "'").exitCode, 0);
  HostRun after = Host("reg export 'HKCU\\Software\\Quib Test'");
  EXPECT_EQ(after.output.find("Count"), std::string::npos) << after.output;
  EXPECT_EQ(after.output.find("Child"), std::string::npos) << after.output;
}

TEST_F(HostTest, RegistryImportNamesWhatIsWrong) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"REGEDIT4\n", "does not start with"},
      {"Windows Registry Editor Version 5.00\n[HKEY_NOWHERE\\x]\n", "does not start with a root key"},
      {"Windows Registry Editor Version 5.00\n\"a\"=\"b\"\n", "outside a key section"},
      {"Windows Registry Editor Version 5.00\n[HKCU\\x]\n\"a\"=dword:123456789\n", "dword:"},
      {"Windows Registry Editor Version 5.00\n[HKCU\\x]\n\"a\"=hex:0g\n", "hexadecimal"},
      {"Windows Registry Editor Version 5.00\n[HKCU\\x]\n\"a\"=\"open\n", "unterminated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HostRun run = Host("reg import '" + Write("bad.reg", c.text) + "'");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
  EXPECT_EQ(Host("reg import /nonexistent.reg").exitCode, 1);
  EXPECT_EQ(Host("reg export HKEY_NOWHERE").exitCode, 2);
}

TEST_F(HostTest, TypelibPrintsIdlThatCompilesToTheSameLibrary) {
  HostRun first = Host(std::string("typelib '") + QUIB_LIBRARY_PATH + "'");
  ASSERT_EQ(first.exitCode, 0) << first.output;
  EXPECT_NE(first.output.find("library QUIBVOICERECLib"), std::string::npos);
  EXPECT_NE(first.output.find("HRESULT hwnd([out, retval] long *pVal);"), std::string::npos) << first.output;

  std::string idl = Write("printed.idl", first.output);
  std::string tlb = (dir_ / "printed.tlb").string();
  HostRun compiled = Program(QUIB_TLBC_PATH, "'" + idl + "' -o '" + tlb + "'");
  ASSERT_EQ(compiled.exitCode, 0) << compiled.output;
  HostRun second = Host("typelib '" + tlb + "'");
  ASSERT_EQ(second.exitCode, 0) << second.output;
  EXPECT_EQ(second.output, first.output);

  std::ifstream a(tlb, std::ios::binary), b(QUIB_TLB_PATH, std::ios::binary);
  std::string recompiled((std::istreambuf_iterator<char>(a)), {}), original((std::istreambuf_iterator<char>(b)), {});
  EXPECT_FALSE(original.empty());
  EXPECT_EQ(recompiled, original) << "the printed IDL compiles to another type library";

  EXPECT_EQ(Host("typelib /nonexistent.tlb").exitCode, 1);
  EXPECT_EQ(Host(std::string("typelib '") + idl + "'").exitCode, 1);
  EXPECT_EQ(Host("typelib").exitCode, 2);
}

// Random IDL that the compiler accepts: interfaces (dual, plain, dispatch
// only) inside or outside the library block, named by coclasses or not, with
// versions and help strings (empty ones too).
std::string GeneratedIdl(std::mt19937& random) {
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  auto guid = [&](int n) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-2B7D-4F18-A9C4-%012X", static_cast<unsigned>(random()), n);
    return std::string(text);
  };
  auto help = [&]() -> std::string {
    if (!chance(40)) return "";
    static const char* const kTexts[] = {"", "plain", "with \\\"quotes\\\"", "back\\\\slash", "caf\xC3\xA9"};
    return std::string(", helpstring(\"") + kTexts[random() % 5] + "\")";
  };
  auto version = [&]() -> std::string {
    return chance(30) ? ", version(" + std::to_string(random() % 4) + "." + std::to_string(random() % 3) + ")" : "";
  };
  struct Declared {
    std::string name;
    bool dispatchOnly;
  };
  std::vector<Declared> interfaces;
  std::string outside, inside;
  const int count = 1 + static_cast<int>(random() % 5);
  for (int n = 0; n < count; ++n) {
    const int kind = static_cast<int>(random() % 3);  // 0 dual, 1 plain, 2 dispatch only
    const std::string name = "I" + std::to_string(n);
    std::string text;
    std::string base = "IDispatch";
    if (kind == 1) {
      base = chance(50) ? "IUnknown" : "IDispatch";
      for (const Declared& d : interfaces)
        if (!d.dispatchOnly && chance(30)) base = d.name;
    }
    if (kind == 2) {
      text = "[uuid(" + guid(n) + ")" + version() + help() + "]\ndispinterface " + name +
             " {\nproperties:\nmethods:\n";
    } else {
      text = "[object, uuid(" + guid(n) + ")" + (kind == 0 ? ", dual" : chance(50) ? ", oleautomation" : "") +
             version() + help() + "]\ninterface " + name + " : " + base + " {\n";
    }
    const int methods = static_cast<int>(random() % 4);
    for (int m = 0; m < methods; ++m) {
      const std::string id = kind == 1 && chance(50) ? "" : "id(" + std::to_string(m + 1) + ")";
      const std::string ret = kind == 2 ? (chance(50) ? "void" : "HRESULT") : "HRESULT";
      std::string attrs = id + help();
      if (!attrs.empty() && attrs[0] == ',') attrs.erase(0, 2);
      text += (attrs.empty() ? "" : "[" + attrs + "] ") + ret + " M" + std::to_string(m) + "(";
      if (chance(50)) text += "[in] long a, [in] BSTR b";
      if (chance(50)) text += std::string(text.back() == '(' ? "" : ", ") + "[out, retval] VARIANT* r";
      text += ");\n";
    }
    text += "};\n";
    (chance(50) ? outside : inside) += text;
    interfaces.push_back({name, kind == 2});
  }
  const int coclasses = static_cast<int>(random() % 3);
  for (int c = 0; c < coclasses; ++c) {
    inside += "[uuid(" + guid(100 + c) + ")" + version() + help() + "]\ncoclass C" + std::to_string(c) + " {\n";
    for (const Declared& d : interfaces) {
      if (!chance(50)) continue;
      const int flags = static_cast<int>(random() % 3);
      inside += std::string(flags == 1 ? "[default] " : flags == 2 ? "[default, source] " : "") +
                (d.dispatchOnly ? "dispinterface " : "interface ") + d.name + ";\n";
    }
    inside += "};\n";
  }
  // Interfaces declared outside the library are in it when something inside names them.
  for (const Declared& d : interfaces)
    if (chance(40)) inside += std::string(d.dispatchOnly ? "dispinterface " : "interface ") + d.name + ";\n";
  return outside + "[uuid(" + guid(999) + "), version(1.0)" + help() + "]\nlibrary L {\nimportlib(\"stdole2.tlb\");\n" +
         inside + "};\n";
}

TEST_F(HostTest, TypelibPrintsGeneratedLibrariesAsIdlThatCompilesToTheSameBytes) {
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  int compared = 0;
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 random(seed);
    const std::string source = GeneratedIdl(random);
    SCOPED_TRACE(source);
    const std::string idl = Write("gen.idl", source), tlb = (dir_ / "gen.tlb").string();
    HostRun compiled = Program(QUIB_TLBC_PATH, "'" + idl + "' -o '" + tlb + "'");
    ASSERT_EQ(compiled.exitCode, 0) << compiled.output;
    HostRun printed = Host("typelib '" + tlb + "'");
    ASSERT_EQ(printed.exitCode, 0) << printed.output;
    const std::string again = Write("again.idl", printed.output), tlb2 = (dir_ / "again.tlb").string();
    HostRun recompiled = Program(QUIB_TLBC_PATH, "'" + again + "' -o '" + tlb2 + "'");
    ASSERT_EQ(recompiled.exitCode, 0) << recompiled.output << printed.output;
    EXPECT_EQ(read(tlb2), read(tlb)) << printed.output;
    ++compared;
  }
  EXPECT_EQ(compared, 40);
}

// Every type a type library may hold, as a parameter by value where that is
// allowed and through a pointer: the printer names each as the compiler
// reads it, and the printed text compiles back to the same bytes.
TEST_F(HostTest, TypelibPrintsEveryTypeAsTheCompilerReadsIt) {
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };
  std::string members;
  std::vector<std::string> expected;  // what the printer writes for each parameter
  int n = 0;
  for (const tlbformat::TypeName& type : tlbformat::kTypeNames) {
    const std::string name = std::string(type.name) + (type.object ? "*" : "");
    std::string params;
    if (tlbformat::TypeAllowed(type.vt, 0, false)) {
      params += "[in] " + name + " a";
      expected.push_back(name.back() == '*' ? name.substr(0, name.size() - 1) + " *a" : name + " a");
    }
    if (tlbformat::TypeAllowed(type.vt, 1, false)) {
      params += std::string(params.empty() ? "" : ", ") + "[out] " + name + "* b";
      expected.push_back(name + " *b");
    }
    if (params.empty()) continue;  // a return only (HRESULT)
    members += "  HRESULT M" + std::to_string(n++) + "(" + params + ");\n";
  }
  ASSERT_GT(n, 0);
  const std::string source =
      "[uuid(11111111-2222-3333-4444-555555555555), version(1.0)]\nlibrary L {\nimportlib(\"stdole2.tlb\");\n"
      "[object, uuid(11111111-2222-3333-4444-555555555556)]\ninterface IAll : IUnknown {\n" + members +
      "};\n[uuid(11111111-2222-3333-4444-555555555557)]\ndispinterface DAll {\nproperties:\nmethods:\n"
      "[id(1)] void V(); [id(2)] HRESULT H();\n};\n};\n";
  SCOPED_TRACE(source);
  const std::string idl = Write("all.idl", source), tlb = (dir_ / "all.tlb").string();
  HostRun compiled = Program(QUIB_TLBC_PATH, "'" + idl + "' -o '" + tlb + "'");
  ASSERT_EQ(compiled.exitCode, 0) << compiled.output;
  HostRun printed = Host("typelib '" + tlb + "'");
  ASSERT_EQ(printed.exitCode, 0) << printed.output;
  for (const std::string& param : expected) EXPECT_NE(printed.output.find(param), std::string::npos) << param;
  const std::string again = Write("again.idl", printed.output), tlb2 = (dir_ / "again.tlb").string();
  HostRun recompiled = Program(QUIB_TLBC_PATH, "'" + again + "' -o '" + tlb2 + "'");
  ASSERT_EQ(recompiled.exitCode, 0) << recompiled.output << printed.output;
  EXPECT_EQ(read(tlb2), read(tlb)) << printed.output;
  EXPECT_EQ(Host("typelib '" + tlb2 + "'").output, printed.output);
}

TEST_F(HostTest, RegisteredInOneProcessCreatedAndCalledInAnother) {
  std::string library = QUIB_LIBRARY_PATH;
  HostRun registered = Host("register '" + library + "'");
  ASSERT_EQ(registered.exitCode, 0) << registered.output;
  EXPECT_NE(registered.output.find("0x00000000 S_OK"), std::string::npos) << registered.output;

  struct Case {
    const char* arguments;
    int exitCode;
    const char* says;
  } cases[] = {
      {"call QuibVoiceRec.quibVoiceRec Active", 0, "0\n"},
      {"call QuibVoiceRec.quibVoiceRec.1 active", 0, "0\n"},
      {"call QuibVoiceRec.quibVoiceRec HWnd", 0, "0\n"},  // no control: S_FALSE is no error late-bound
      {"call QuibVoiceRec.quibVoiceRec PlayFile /nonexistent.wav", 0, "S_OK"},
      {"call QuibVoiceRec.quibVoiceRec Play", 0, "S_OK"},
      {"call QuibVoiceRec.quibVoiceRec Record", 1, "DISP_E_BADPARAMCOUNT"},
      {"call QuibVoiceRec.quibVoiceRec Init a b c", 1, "DISP_E_TYPEMISMATCH"},
      {"call QuibVoiceRec.quibVoiceRec Fly", 1, "DISP_E_UNKNOWNNAME"},
      {"call No.Such.Class Active", 1, "names no registered class"},
      {"call QuibVoiceRec.quibVoiceRec", 2, "PROGID and MEMBER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    HostRun run = Host(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }

  HostRun unregistered = Host("register -u '" + library + "'");
  ASSERT_EQ(unregistered.exitCode, 0) << unregistered.output;
  HostRun gone = Host("call QuibVoiceRec.quibVoiceRec Active");
  EXPECT_EQ(gone.exitCode, 1) << gone.output;
  EXPECT_EQ(Host("register -s '" + library + "'").output, "");
}

TEST_F(HostTest, DemoRecordsAWaveFileAndPrintsTheEvents) {
  HostRun demo = Host("demo --seconds 0.2 --output note.wav");
  ASSERT_EQ(demo.exitCode, 0) << demo.output;
  for (const char* expected : {"DllRegisterServer", "call Init(", "call Show()", "call Record(",
                               "-864 recording started", "-863 recording stopped", "-862 playing started",
                               "-865 the control closed, recording saved", "call PlayFile(", "DllUnregisterServer",
                               "RIFF WAVE PCM, 1 channel(s), 16000 Hz, 16-bit", "-861 playing stopped"}) {
    SCOPED_TRACE(expected);
    EXPECT_NE(demo.output.find(expected), std::string::npos) << demo.output;
  }
  std::ifstream wav(dir_ / "note.wav", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(wav)), {});
  ASSERT_GT(bytes.size(), 44u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  // The demo unregisters what it registered: the test's registry holds no class.
  EXPECT_EQ(Host("call QuibVoiceRec.quibVoiceRec Active").exitCode, 1);
}

TEST_F(HostTest, DemoFallsBackOnlyForAMissingDefaultDeviceAndFailsWhereItCannotDoItsWork) {
  Write("empty.conf", "");  // an ALSA configuration without a default device
  std::filesystem::create_directory(dir_ / "tmp");
  struct Case {
    const char* arguments;
    std::string environment;
    int exitCode;
    const char* says;
  } cases[] = {
      {"demo --seconds 0.3", "ALSA_CONFIG_PATH=empty.conf", 0, "NO CAPTURE DEVICE"},
      {"demo --seconds 0.3", "QUIB_SOUND_DEVICE=nosuch", 1, "the sound device \"nosuch\" cannot record"},
      {"demo --seconds 0.3 --device nosuch", "", 1, "the sound device \"nosuch\" cannot record"},
      {"demo --seconds 0.3 --output no-folder/note.wav", "", 1, "could not be written to"},
      {"demo --seconds", "", 2, "--seconds needs a value"},
      {"demo --device", "", 2, "--device needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments + (" " + c.environment));
    HostRun run = Host(c.arguments, "TMPDIR=tmp " + c.environment);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    if (c.exitCode == 0) {
      EXPECT_NE(run.output.find("-861 playing stopped"), std::string::npos) << run.output;
    }
    EXPECT_EQ(Host("call QuibVoiceRec.quibVoiceRec Active").exitCode, 1) << "the demo left its registration";
  }
  // No temporary folder is left behind on any of those ways out.
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp"));
}

TEST_F(HostTest, DemoWithoutARegistryUsesOneOfItsOwnAndLeavesNoFolder) {
  std::filesystem::create_directory(dir_ / "tmp");
  std::filesystem::create_directory(dir_ / "home");
  const std::string home = (dir_ / "home").string();
  HostRun demo = Host("demo --seconds 0.2 --output note.wav",
                      "QUIB_REGISTRY= XDG_DATA_HOME= HOME='" + home + "' TMPDIR='" + (dir_ / "tmp").string() + "'");
  ASSERT_EQ(demo.exitCode, 0) << demo.output;
  EXPECT_NE(demo.output.find("registry " + (dir_ / "tmp").string() + "/quibhost-demo-"), std::string::npos)
      << demo.output;
  EXPECT_NE(demo.output.find("-861 playing stopped"), std::string::npos) << demo.output;
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "tmp")) << "the demo's folder is left behind";
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "home")) << "the per-user registry was used";
  EXPECT_FALSE(std::filesystem::exists(registry_));
  EXPECT_GT(std::filesystem::file_size(dir_ / "note.wav"), 44u);
}

TEST_F(HostTest, DemoLeavesARegistrationItDidNotMake) {
  ASSERT_EQ(Host("register -s '" + std::string(QUIB_LIBRARY_PATH) + "'").exitCode, 0);
  HostRun demo = Host("demo --seconds 0.2");
  EXPECT_EQ(demo.exitCode, 1) << demo.output;
  EXPECT_NE(demo.output.find("already registers QuibVoiceRec.quibVoiceRec"), std::string::npos) << demo.output;
  HostRun active = Host("call QuibVoiceRec.quibVoiceRec Active");
  EXPECT_EQ(active.exitCode, 0) << active.output;
}

TEST_F(HostTest, ScriptAppliesAndUndoesAsRegistrationDoes) {
  std::string script = Write("test.rgs",
                             "HKCU\r\n{\r\n\tNoRemove Software\r\n\t{\r\n"
                             "\t\tQuibScript = s '%MODULE%'\r\n\t\t{\r\n"
                             "\t\t\tval Greeting = s '%GREETING%'\r\n\t\t\tval Count = d '42'\r\n"
                             "\t\t}\r\n\t}\r\n}\r\n");
  HostRun applied = Host("script --module \"/opt/Today's Notes/lib.so\" --set GREETING=hello '" + script + "'");
  ASSERT_EQ(applied.exitCode, 0) << applied.output;
  EXPECT_NE(applied.output.find("S_OK"), std::string::npos);
  HostRun exported = Host("reg export 'HKCU\\Software\\QuibScript'");
  EXPECT_NE(exported.output.find("@=\"/opt/Today's Notes/lib.so\""), std::string::npos) << exported.output;
  EXPECT_NE(exported.output.find("\"Greeting\"=\"hello\""), std::string::npos) << exported.output;
  EXPECT_NE(exported.output.find("\"Count\"=dword:0000002a"), std::string::npos) << exported.output;

  HostRun missing = Host("script '" + script + "'");  // %MODULE% has no value
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("DISP_E_EXCEPTION"), std::string::npos) << missing.output;

  HostRun removed = Host("script -u --module x --set GREETING=y '" + script + "'");
  ASSERT_EQ(removed.exitCode, 0) << removed.output;
  EXPECT_EQ(Host("reg export 'HKCU\\Software\\QuibScript'").exitCode, 1);

  // A failing second section is undone; the first stays.
  std::string twoSections = Write("two.rgs",
                                  "HKCU { NoRemove Software { QuibFirst } }\n"
                                  "HKCU { NoRemove Software { QuibSecond { val X = q 'bad type' } } }\n");
  HostRun failed = Host("script '" + twoSections + "'");
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(Host("reg export 'HKCU\\Software\\QuibFirst'").exitCode, 0);
  EXPECT_EQ(Host("reg export 'HKCU\\Software\\QuibSecond'").exitCode, 1);
  EXPECT_EQ(Host("script").exitCode, 2);
  EXPECT_EQ(Host("script --set novalue x.rgs").exitCode, 2);
}

TEST_F(HostTest, RunHelpDocumentsTheHostObject) {
  HostRun help = Host("run --help");
  ASSERT_EQ(help.exitCode, 0);
  for (const char* expected : {"WScript", "Echo(", "Sleep(ms)", "Quit([code])", "Arguments(i)", "ScriptFullName",
                               "StdErr.WriteLine", "CreateObject(progid[, prefix])", "ConnectObject(object, prefix)",
                               "DisconnectObject(object)", "Window", "rec.Init(file, WScript.Window, 0)",
                               "FILE(LINE, COL) error:", "130 interrupted"}) {
    SCOPED_TRACE(expected);
    EXPECT_NE(help.output.find(expected), std::string::npos);
  }
}

// Scripts through `quibhost run`, with the library registered in the test's
// registry and the sound of an ALSA file device of the test's own.
class RunTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    ASSERT_EQ(Host(std::string("register -s '") + QUIB_LIBRARY_PATH + "'").exitCode, 0);
    quibtest::WriteSamples(sound_.In(), std::vector<std::int16_t>(16000, 1000));
  }
  HostRun Run(const std::string& script, const std::string& arguments = "") {
    return Host("run '" + Write("script.js", script) + "' " + arguments);
  }
  quibtest::FileSoundDevice sound_;
};

TEST_F(RunTest, ARecorderScriptWithEventsArgumentsAndStandardInput) {
  HostRun run = Run(
      "function rec_OnMessage(message, wParam, lParam) { WScript.Echo('event', message); }\n"
      "var rec = WScript.CreateObject('QuibVoiceRec.quibVoiceRec', 'rec_');\n"
      "var file = WScript.Arguments(0);\n"
      "rec.Init(file, WScript.Window, 0); rec.Record(file); WScript.Echo('active', rec.ACTIVE);\n"
      "WScript.Sleep(100); rec.Stop(); rec.Save(); WScript.Sleep(50);\n"
      "WScript.Echo(WScript.ScriptName, WScript.Arguments.Count());",
      "note.wav 'two words'");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("event 78\nactive 1\n"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("script.js 2\n"), std::string::npos) << run.output;
  EXPECT_GT(std::filesystem::file_size(dir_ / "note.wav"), 44u);

  HostRun piped = Host("run - a b < '" + Write("in.js", "WScript.Echo(WScript.ScriptName, WScript.Arguments(1));") + "'");
  EXPECT_EQ(piped.exitCode, 0) << piped.output;
  EXPECT_EQ(piped.output, "(standard input) b\n");
}

TEST_F(RunTest, BadInputGivesAClearMessageAndAnExitCode) {
  struct Case {
    const char* script;  // null: the command line alone
    const char* arguments;
    int exitCode;
    const char* says;
  } cases[] = {
      {nullptr, "run", 2, "no script named"},
      {nullptr, "run /nonexistent/script.js", 2, "cannot read the script '/nonexistent/script.js'"},
      {nullptr, "run /tmp", 2, "it is a folder"},
      {nullptr, "run --frobnicate x.js", 2, "unknown option '--frobnicate'"},
      {"new ActiveXObject('No.Such.Class');", "", 1,
       "script.js(1, 1) error: ActiveXObject: 'No.Such.Class' names no registered class"},
      {"var r = new ActiveXObject('QuibVoiceRec.quibVoiceRec');\nr.Fly();", "", 1,
       "script.js(2, 1) error: 'Fly' is not a member of IquibVoiceRec (0x80020006)"},
      {"var r = new ActiveXObject('QuibVoiceRec.quibVoiceRec');\nr.Record();", "", 1,
       "error: Record: DISP_E_BADPARAMCOUNT, wrong number of arguments (0x8002000E)"},
      {"var r = new ActiveXObject('QuibVoiceRec.quibVoiceRec');\nr.Init('f', 'not a window', 0);", "", 1,
       "(argument 2) (0x80020005)"},
      {"var r = new ActiveXObject('QuibVoiceRec.quibVoiceRec');\nr.Active = 1;", "", 1, "Active: "},
      {"function f(n) { return f(n + 1) + 1; }\nf(0);", "", 1, "RangeError: callstack limit (0x800A001C)"},
      {"var a = [1, 2;", "", 1, "script.js(1, 1) error: SyntaxError"},
      {"WScript.Quit(4);", "", 4, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script ? c.script : c.arguments);
    HostRun run = c.script ? Run(c.script, c.arguments) : Host(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
}

TEST_F(RunTest, AnEventHandlerThatThrowsIsReportedAndTheScriptGoesOn) {
  HostRun run = Run(
      "var calls = 0, others = 0;\n"
      "function rec_OnMessage(message) { calls++; throw new Error('handler ' + calls); }\n"
      "function other_OnMessage(message) { others++; }\n"
      "var rec = WScript.CreateObject('QuibVoiceRec.quibVoiceRec', 'rec_');\n"
      "WScript.ConnectObject(rec, 'other_');\n"
      "rec.Init('n.wav', 0, 0); rec.Record('n.wav'); WScript.Sleep(50); rec.Stop(); WScript.Sleep(50);\n"
      "WScript.Echo('went on after', calls, 'events;', others, 'for the other sink');");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("script.js(2, 1) error: Error: handler 1 (0x800A139E) (in the event handler rec_OnMessage)"),
            std::string::npos) << run.output;
  EXPECT_NE(run.output.find("went on after 2 events; 2 for the other sink"), std::string::npos) << run.output;
}

TEST_F(RunTest, CtrlCEndsARunawayScriptCleanly) {
  for (const char* script : {"WScript.Echo('started'); try { while (true) {} } catch (e) { WScript.Echo('caught'); }",
                             "WScript.Echo('started'); WScript.Sleep(60000);"}) {
    SCOPED_TRACE(script);
    std::string file = Write("loop.js",
                             std::string("var rec = WScript.CreateObject('QuibVoiceRec.quibVoiceRec', 'rec_');\n") +
                                 script);
    static int runs = 0;
    std::string log = (dir_ / ("log" + std::to_string(++runs) + ".txt")).string();  // a fresh file each time
    std::string command = std::string("cd '") + dir_.string() + "' && QUIB_REGISTRY='" + registry_.string() +
                          "' exec " + QUIB_HOST_RUNNER + " '" + QUIB_HOST_PATH + "' run '" + file + "'";
    pid_t pid = quibtest::Spawn({"/bin/sh", "-c", command}, log);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 1000 && quibtest::ReadFile(log).find("started") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(pid, SIGINT);
    EXPECT_EQ(quibtest::WaitFor(pid), 130);
    std::string output = quibtest::ReadFile(log);
    EXPECT_NE(output.find("loop.js: interrupted"), std::string::npos) << output;
    EXPECT_EQ(output.find("caught"), std::string::npos) << "a script cannot catch Ctrl-C";
  }
  // The registry is as it was: the class is still there.
  EXPECT_EQ(Host("call QuibVoiceRec.quibVoiceRec Active").exitCode, 0);
}

TEST_F(RunTest, TheReadmeScriptRuns) {
  std::string readme = quibtest::ReadFile(QUIB_README_PATH);
  std::size_t start = readme.find("```js\n");
  ASSERT_NE(start, std::string::npos) << "the README shows no script";
  start += 6;
  std::size_t end = readme.find("```", start);
  ASSERT_NE(end, std::string::npos);
  HostRun run = Run(readme.substr(start, end - start));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("event OnMessage(78, 0, "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Active = 1\n"), std::string::npos) << run.output;
  EXPECT_GT(std::filesystem::file_size(dir_ / "note.wav"), 44u);
}

TEST_F(HostTest, RegistryFailuresNameTheFileAndTheReason) {
  const std::string library = QUIB_LIBRARY_PATH;
  const std::string registry = registry_.string();
  const std::string noFolder = (dir_ / "nodir").string();
  const std::string inNoFolder = noFolder + "/registry.db";
  const std::string folder = (dir_ / "folder.db").string();
  std::filesystem::create_directory(folder);
  const std::string garbage = Write("garbage.db", "not a registry\n");
  const std::string script = Write("one.rgs", "HKCR\n{\n  QuibOne = s 'one'\n}\n");
  struct Case {
    std::string arguments;
    std::string says;
  } cases[] = {
      // Read-only commands report a missing registry and do not create it.
      {"call QuibVoiceRec.quibVoiceRec Active", "cannot open the registry " + registry + ": No such file or directory"},
      {"reg export", "cannot open the registry " + registry + ": No such file or directory"},
      {"reg export 'HKCR\\CLSID'", "cannot open the registry " + registry + ": No such file or directory"},
      // A named registry's folder is not made.
      {"--registry '" + inNoFolder + "' register '" + library + "'",
       "cannot open the registry " + inNoFolder + ": the folder " + noFolder + ": No such file or directory"},
      {"--registry '" + inNoFolder + "' script '" + script + "'",
       "cannot open the registry " + inNoFolder + ": the folder " + noFolder + ": No such file or directory"},
      {"--registry '" + folder + "' register '" + library + "'",
       "cannot open the registry " + folder + ": Is a directory"},
      {"--registry '" + garbage + "' register '" + library + "'",
       "cannot use the registry " + garbage + ": file is not a database"},
      {"--registry '" + garbage + "' call QuibVoiceRec.quibVoiceRec Active",
       "cannot use the registry " + garbage + ": file is not a database"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    HostRun run = Host(c.arguments);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
  EXPECT_EQ(Host(std::string("typelib '") + QUIB_TLB_PATH + "'").exitCode, 0);
  EXPECT_FALSE(std::filesystem::exists(registry_));
  EXPECT_FALSE(std::filesystem::exists(noFolder));
}

TEST_F(HostTest, AnUnwritableRegistryFailsWhatWritesAndNamesTheKey) {
  const std::string library = QUIB_LIBRARY_PATH;
  ASSERT_EQ(Host("register -s '" + library + "'").exitCode, 0);
  if (!MakeRegistryUnwritable()) GTEST_SKIP() << "the registry file cannot be made unwritable here";
  const std::string cannotWrite = "cannot write the registry " + registry_.string() + " at ";
  const std::string script = Write("one.rgs", "HKCR\n{\n  QuibOne = s 'one'\n}\n");
  const std::string import = Write("one.reg", "Windows Registry Editor Version 5.00\n\n[HKCU\\QuibImport]\n");
  struct Case {
    std::string arguments;
    std::vector<std::string> says;
  } cases[] = {
      {"register -u '" + library + "'",
       {"DllUnregisterServer", "but the registry was not changed", cannotWrite + "HKEY_CLASSES_ROOT\\CLSID\\{",
        "attempt to write a readonly database ("}},
      {"register '" + library + "'", {"DllRegisterServer", cannotWrite + "HKEY_CLASSES_ROOT\\"}},
      {"script '" + script + "'", {cannotWrite + "HKEY_CLASSES_ROOT\\QuibOne:"}},
      {"reg import '" + import + "'", {"one.reg:3:", cannotWrite + "HKEY_CURRENT_USER\\QuibImport:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    HostRun run = Host(c.arguments);
    EXPECT_EQ(run.exitCode, 1) << run.output;
    for (const std::string& says : c.says) EXPECT_NE(run.output.find(says), std::string::npos) << run.output;
  }
  // What only reads still works, and the registration is still there.
  HostRun active = Host("call QuibVoiceRec.quibVoiceRec Active");
  EXPECT_EQ(active.exitCode, 0) << active.output;
  EXPECT_EQ(active.output, "0\n");
  EXPECT_EQ(Host("reg export 'HKCR\\QuibVoiceRec.quibVoiceRec'").exitCode, 0);
}

TEST_F(HostTest, ScriptNamesThePlaceholderWithoutAValueAndItsLine) {
  std::string script = Write("holes.rgs", "HKCU\n{\n  QuibHole = s '%MODULE%'\n  {\n    val A = s '%NOWHERE%'\n  }\n}\n");
  HostRun run = Host("script --module x '" + script + "'");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.output.find("holes.rgs:5: no value for the placeholder %NOWHERE%"), std::string::npos) << run.output;
  EXPECT_EQ(Host("reg export 'HKCU\\QuibHole'").exitCode, 1);  // nothing applied
}

TEST_F(HostTest, ScriptErrorsNameTheLineAndTheToken) {
  struct Case {
    std::string text;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"HKXX\n{\n}\n", "line 1 of the registry script, at 'HKXX'"},
      {"HKCU\n{\n  QuibBad\n  {\n    val A = q 'x'\n  }\n}\n", "line 5 of the registry script, at 'q'"},
      {"HKCU\n{\n  Delete ''\n}\n", "line 3 of the registry script, at ''"},
      {"HKCU\n{\n  QuibBad = s 'abc\n}\n", "line 3 of the registry script, at 'abc?}?'"},
      {"HKCU\n{\n  QuibBad\n  {\n", "line 5 of the registry script, where it ends too early"},
      {"HKCU\n{\n  QuibBad = s '" + std::string(60, 'x') + "\n", "at '" + std::string(48, 'x') + "\u2026'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string script = Write("bad.rgs", c.text);
    HostRun run = Host("script '" + script + "'");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("DISP_E_EXCEPTION"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    EXPECT_EQ(Host("reg export 'HKCU\\QuibBad'").exitCode, 1);  // nothing applied
  }
}

TEST_F(HostTest, LoaderFailuresGiveTheLoadersReason) {
  struct Case {
    std::string library;
    std::string says;
  } cases[] = {
      {Write("text.so", std::string(100, 'x')), "invalid ELF header"},
      {"/nonexistent/libnothing.so", "/nonexistent/libnothing.so: No such file or directory"},
      {QUIB_NEEDS_GONE_PATH, "libquib_gone.so.1: cannot open shared object file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    HostRun run = Host("register '" + c.library + "'");
    EXPECT_EQ(run.exitCode, 3) << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
  }
}

TEST_F(HostTest, ACommandLeavesTheRegistryAsOneFileToCopy) {
  const std::vector<std::string> oneFile = {"registry.db"};
  ASSERT_EQ(Host("register -s '" + std::string(QUIB_LIBRARY_PATH) + "'").exitCode, 0);
  EXPECT_EQ(RegistryFiles(), oneFile);
  ASSERT_EQ(Host("call QuibVoiceRec.quibVoiceRec Active").exitCode, 0);
  EXPECT_EQ(RegistryFiles(), oneFile);
  // The file alone, copied, holds the registration.
  std::filesystem::path copy = dir_ / "copy" / "registry.db";
  std::filesystem::create_directory(copy.parent_path());
  std::filesystem::copy_file(registry_, copy);
  HostRun active = Host("--registry '" + copy.string() + "' call QuibVoiceRec.quibVoiceRec Active");
  EXPECT_EQ(active.exitCode, 0) << active.output;
}

}  // namespace
