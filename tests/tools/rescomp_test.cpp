// The resource compiler run as the build runs it: manifests it accepts, and
// manifests it refuses with a message rather than writing a section.
#include <gtest/gtest.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include <cstdlib>
#include <unistd.h>

// Declared so that posix_spawnp can hand the test's own environment to the child process.
extern char** environ;

#include "scratch_files.h"

using quibtest::ReadFile;
using quibtest::ScratchDir;
using quibtest::WriteFile;

namespace {

// Runs the compiler; its exit status, -1 when it could not run.
int RunCompiler(const std::vector<std::string>& args) {
  // The command line is built from the words of QUIB_TOOL_EMULATOR, then the compiler's path, then
  // the caller's arguments. Empty words are skipped because a word is kept only when end > at, so
  // "a  b" yields "a" and "b", and an empty emulator adds nothing, so the compiler runs directly.
  std::vector<std::string> argv;
  std::string emulator = QUIB_TOOL_EMULATOR;
  for (std::size_t at = 0; at < emulator.size();) {
    std::size_t end = emulator.find(' ', at);
    if (end == std::string::npos) end = emulator.size();
    if (end > at) argv.push_back(emulator.substr(at, end - at));
    at = end + 1;
  }
  argv.push_back(QUIB_RESCOMP_PATH);
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // The char pointers point into argv's strings, so argv must stay alive and unchanged until the
  // spawn returns; the final null ends the list as exec requires.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stderr goes to /dev/null, so the refusal messages the failing cases provoke stay
  // out of the test log.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp searches PATH when cargv[0] has no slash, so the emulator may be named by a bare
  // command.
  int rc = posix_spawnp(&pid, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A child ended by a signal also gives -1, so only a normal exit compares equal to 0 or 1 in the
  // tests.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One run covers a comment line, a blank line, a trailing comment, a named and a numeric type, the
// version encoding and an --add entry, which makes three entries in all.
TEST(ResourceCompiler, WritesASectionForAGoodManifest) {
  ScratchDir dir;
  // The length 7 is given explicitly because building the string from the literal alone would stop
  // at the embedded NUL.
  WriteFile(dir.File("a.bin"), std::string("abc\0def", 7));
  // An empty value, as for OLESelfRegister, is accepted by the version text.
  WriteFile(dir.File("v.txt"), "FileVersion = 2.3.4.5\nProductVersion = 2.3.4.5\nOLESelfRegister =\n");
  WriteFile(dir.File("m.manifest"), "# comment\n\nDATA 7 0 a.bin\n16 1 1033 v.txt version  # trailing comment\n");
  WriteFile(dir.File("extra.bin"), "xyz");
  // The --add file is given as an absolute path because ParseLine uses a path beginning with '/'
  // as it stands instead of joining it to ".".
  ASSERT_EQ(RunCompiler({"--manifest", dir.File("m.manifest"), "--output", dir.File("out.cpp"), "--add",
                         "TYPELIB 1 1033 " + dir.File("extra.bin")}),
            0);
  std::string source = ReadFile(dir.File("out.cpp"));
  EXPECT_NE(source.find("section(\".quibrsrc\")"), std::string::npos);
  // Header: "QRSC", version 1, header size 16, three entries.
  EXPECT_NE(source.find("0x51, 0x52, 0x53, 0x43, 0x01, 0x00, 0x10, 0x00, 0x03, 0x00, 0x00, 0x00"), std::string::npos);
}

TEST(ResourceCompiler, RefusesFaultyManifests) {
  struct Case {
    const char* name;
    std::string manifest;
  } cases[] = {
      {"missing file", "DATA 1 0 nosuch.bin\n"},
      {"too few fields", "DATA 1 0\n"},
      {"too many fields", "DATA 1 0 a.bin version extra\n"},
      {"id zero", "DATA 0 0 a.bin\n"},
      {"id too large", "DATA 65536 0 a.bin\n"},
      {"id not a number", "DATA one 0 a.bin\n"},
      {"language too large", "DATA 1 70000 a.bin\n"},
      {"type name with a dash", "MY-DATA 1 0 a.bin\n"},
      {"numeric type zero", "0 1 0 a.bin\n"},
      {"twice", "DATA 1 0 a.bin\ndata 1 0 a.bin\n"},
      {"unknown encoding", "DATA 1 0 a.bin zip\n"},
      {"version without versions", "16 1 1033 bad.txt version\n"},
      {"a directory as the data", "DATA 1 0 folder\n"},
  };
  ScratchDir dir;
  std::filesystem::create_directory(dir.File("folder"));
  WriteFile(dir.File("a.bin"), "abc");
  WriteFile(dir.File("bad.txt"), "OLESelfRegister =\n");
  // Each case is compiled on its own; "twice" refuses DATA and data together because main compares
  // type names in upper case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir.File("m.manifest"), c.manifest);
    // Every faulty manifest must end with exit status 1, not 0 and not -1.
    EXPECT_EQ(RunCompiler({"--manifest", dir.File("m.manifest"), "--output", dir.File("out.cpp")}), 1);
  }
  // None of the refused runs may have written out.cpp, so it must read as empty.
  EXPECT_EQ(ReadFile(dir.File("out.cpp")), "");
  EXPECT_EQ(RunCompiler({"--manifest", dir.File("folder"), "--output", dir.File("out.cpp")}), 1)
      << "a directory as the manifest";
}

}  // namespace
