// Registration against the persistent registry: the entries that
// DllRegisterServer writes are there for a second process, and gone for it
// after DllUnregisterServer.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quib_test_support.h"
#include "registry_snapshot.h"

namespace {

// Runs the probe with the registry file and returns what it printed.
std::string Probe(const std::string& registryFile, const std::string& key) {
  // The child's standard output comes back through this pipe; if the pipe cannot be made, a marker
  // string is returned and the test's comparison fails showing it.
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return "<pipe failed>";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, standard output becomes the pipe's write end and the read end is closed, so the
  // parent holds the only reader.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  // The child's environment holds only this variable and PATH, so the probe opens the registry
  // file this fixture created.
  std::string variable = "QUIB_REGISTRY=" + registryFile;
  std::vector<std::string> words;
#ifdef QUIB_PROBE_LAUNCHER
  // The emulator and its options, separated by ','.
  std::string launcher = QUIB_PROBE_LAUNCHER;
  // Splits the launcher on ',' and skips empty pieces. For "a,,b", [0,1) gives "a", [2,2) is
  // skipped and [3,4) gives "b"; start then becomes 5, which is past the size, and the loop ends.
  for (std::size_t start = 0, end; start <= launcher.size(); start = end + 1) {
    end = launcher.find(',', start);
    if (end == std::string::npos) end = launcher.size();
    if (end > start) words.push_back(launcher.substr(start, end - start));
  }
#endif
  words.push_back(QUIB_REGISTRY_PROBE);
  words.push_back(key);
  std::vector<char*> args;
  for (std::string& word : words) args.push_back(word.data());
  args.push_back(nullptr);
  std::string pathVariable = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  char* const env[] = {variable.data(), pathVariable.data(), nullptr};
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its copy of the write end before reading. While that copy stays open, read
  // never reports end of file.
  close(pipeEnds[1]);
  std::string out;
  char buffer[512];
  // Reads until end of file or an error. If the spawn failed, no writer remains and the loop ends
  // at once.
  for (ssize_t n; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  close(pipeEnds[0]);
  if (spawned != 0) return "<spawn failed>";
  int status = 0;
  waitpid(child, &status, 0);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Each test gets a registry backed by a file in a fresh temporary directory. This process uses
// that file, and the probe reads it through QUIB_REGISTRY.
class PersistentRegistration : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the created name is read back from the array
    // afterwards.
    char directory[] = "/tmp/quib-registration-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    directory_ = directory;
    file_ = directory_ + "/registry.db";
    quibtest::UseRegistry(file_);
  }
  void TearDown() override {
    // The process returns to an in-memory registry before the database file and the side files
    // beside it are removed. rmdir succeeds only once the directory is empty.
    quibtest::UseRegistry(":memory:");
    std::remove(file_.c_str());
    std::remove((file_ + "-journal").c_str());
    std::remove((file_ + "-wal").c_str());
    std::remove((file_ + "-shm").c_str());
    rmdir(directory_.c_str());
  }
  std::string directory_, file_;
};

TEST_F(PersistentRegistration, ASecondProcessSeesTheRegistration) {
  quibtest::LoadedLibrary library;
  ASSERT_NE(library.module, nullptr);
  auto registerServer = library.Proc<HRESULT()>(u"DllRegisterServer");
  auto unregisterServer = library.Proc<HRESULT()>(u"DllUnregisterServer");
  ASSERT_NE(registerServer, nullptr);
  ASSERT_NE(unregisterServer, nullptr);
  WCHAR path[260];
  const DWORD length = GetModuleFileNameW(library.module, path, 260);
  ASSERT_GT(length, 0u);

  const std::string server = "CLSID\\{6E3A5C22-2B7D-4F18-A9C4-5D0E7B31F2A8}\\InprocServer32";
  // Starting from "<missing>" shows that the file held no registration, so the later match comes
  // from this test's call.
  ASSERT_EQ(Probe(file_, server), "<missing>");
  ASSERT_EQ(registerServer(), S_OK);
  // The probe runs in another process, so this checks what registration wrote to the file. The
  // expected value is the library's own file name, narrowed for comparison.
  EXPECT_EQ(Probe(file_, server), quibtest::Narrow(std::u16string(path, length)));
  EXPECT_EQ(Probe(file_, "QuibVoiceRec.quibVoiceRec\\CurVer"), "QuibVoiceRec.quibVoiceRec.1");
  ASSERT_EQ(unregisterServer(), S_OK);
  EXPECT_EQ(Probe(file_, server), "<missing>");
  // CLSID answers "<no value>" rather than "<missing>", so unregistering keeps that parent key.
  EXPECT_EQ(Probe(file_, "CLSID"), "<no value>");
}

// Registrations from several processes at once: none fails, and after each
// round the class is registered. Each registration is one transaction, so no
// run sees or undoes another's half-done work.
TEST_F(PersistentRegistration, RegistrationsFromSeveralProcessesAtOnce) {
  quibtest::LoadedLibrary library;
  ASSERT_NE(library.module, nullptr);
  auto registerServer = library.Proc<HRESULT()>(u"DllRegisterServer");
  ASSERT_NE(registerServer, nullptr);
  constexpr int kProcesses = 8, kRounds = 10;
  const std::u16string server = u"CLSID\\{6E3A5C22-2B7D-4F18-A9C4-5D0E7B31F2A8}\\InprocServer32";
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      // _exit skips atexit handlers and static destructors, so a child reports only through its
      // exit code.
      if (child == 0) _exit(registerServer() == S_OK ? 0 : 1);
      children.push_back(child);
    }
    int failures = 0;
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      // A child killed by a signal counts as a failure, and so does a nonzero exit code.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    EXPECT_EQ(failures, 0);
    HKEY key = 0;
    // After each round, the parent checks through its own registry handle that the class key
    // exists.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_READ, &key), 0) << "the class is registered";
    if (key) RegCloseKey(key);
  }
}

}  // namespace
