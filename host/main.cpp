// quibhost: an automation client that uses the library as a device's script
// host and tools would.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "commands.h"
#include "platform/automation.h"
#include "quibcore/diagnostics.h"
#include "wide.h"

namespace {

constexpr const char* kUsage =
    "usage: quibhost [--registry FILE] COMMAND [ARGS...]\n"
    "\n"
    "An automation client for in-process servers such as libquibvoicerec.so.\n"
    "\n"
    "Commands:\n"
    "  register [-u] [-s] LIBRARY   register (or with -u unregister) a library\n"
    "  demo [LIBRARY]               register, record a voice note, play it, unregister\n"
    "  call PROGID MEMBER [ARG...]  one late-bound call on a new object\n"
    "  script [-u] [--module PATH] [--set NAME=VALUE]... FILE\n"
    "                               apply a registry script to the registry\n"
    "  typelib FILE                 print a type library as IDL\n"
    "  run SCRIPT.js [ARG...]       run a script that drives automation objects (- reads\n"
    "                               standard input)\n"
    "  reg export [KEY] | reg import FILE\n"
    "                               the registry as .reg text\n"
    "\n"
    "Options:\n"
    "  --registry FILE   use this registry file (default: $QUIB_REGISTRY, else the per-user file)\n"
    "  -h, --help        show this help; 'quibhost COMMAND --help' shows a command's help\n"
    "  --version         show the version\n";

}  // namespace

// Options beginning with "--" are taken in order before the command. Anything else ends option
// parsing, including "-h", which is handled below. Whatever follows the command, even another "--"
// word, goes to that command.
int main(int argc, char** argv) {
  quibhost::Args args(argv + 1, argv + argc);
  while (!args.empty() && args.front().rfind("--", 0) == 0) {
    std::string option = args.front();
    if (option == "--help") {
      std::fputs(kUsage, stdout);
      return quibhost::kExitOk;
    }
    if (option == "--version") {
      std::printf("quibhost %s\n", QUIB_VERSION);
      return quibhost::kExitOk;
    }
    if (option == "--registry") {
      if (args.size() < 2) {
        quibhost::Fail("--registry needs a file name");
        return quibhost::kExitUsage;
      }
      // The overwrite flag 1 lets this value replace one already in the environment, and lets a
      // later --registry replace an earlier one. The usage text names QUIB_REGISTRY as the
      // registry file's source.
      setenv("QUIB_REGISTRY", args[1].c_str(), 1);
      args.erase(args.begin(), args.begin() + 2);
      continue;
    }
    quibhost::Fail("unknown option '" + option + "' (see quibhost --help)");
    return quibhost::kExitUsage;
  }
  // With no command, the usage text is an error: it goes to stderr and the exit code is
  // kExitUsage. A bare "-h" asks for it, so it goes to stdout and the exit code is kExitOk.
  if (args.empty() || args.front() == "-h") {
    std::fputs(kUsage, args.empty() ? stderr : stdout);
    return args.empty() ? quibhost::kExitUsage : quibhost::kExitOk;
  }
  std::string command = args.front();
  args.erase(args.begin());
  // The command name must match exactly. The matched command gets only the arguments after its
  // name.
  struct {
    const char* name;
    int (*run)(const quibhost::Args&);
  } const commands[] = {
      {"register", quibhost::RegisterCommand}, {"demo", quibhost::DemoCommand},
      {"call", quibhost::CallCommand},         {"script", quibhost::ScriptCommand},
      {"typelib", quibhost::TypelibCommand},   {"reg", quibhost::RegCommand},
      {"run", quibhost::RunCommand},
  };
  for (const auto& c : commands)
    if (command == c.name) return c.run(args);
  quibhost::Fail("unknown command '" + command + "' (see quibhost --help)");
  return quibhost::kExitUsage;
}

namespace quibhost {

// Every argument is scanned, so "-h" or "--help" anywhere in a command's arguments, even where a
// file name is expected, selects help.
bool WantsHelp(const Args& args) {
  for (const std::string& a : args)
    if (a == "-h" || a == "--help") return true;
  return false;
}

void Fail(const std::string& what) { std::fprintf(stderr, "quibhost: %s\n", what.c_str()); }

// Returns text beginning with "; " so it can be appended straight to a message. It is empty when
// no registry error is recorded.
std::string RegistryFailure() {
  quibcore::RegistryError error = quibcore::LastRegistryError();
  return error ? "; " + error.text : std::string();
}

// Takes the thread's error object from the last failed automation call and returns its description
// as "; text" for appending. It is empty when there is no object or no description. The
// description string is freed and the object released on every path that got one.
std::string ScriptFailure() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) != S_OK || !info) return std::string();
  BSTR text = nullptr;
  std::string detail;
  if (SUCCEEDED(info->GetDescription(&text)) && text) detail = "; " + Narrow(text);
  SysFreeString(text);
  info->Release();
  return detail;
}

// Clearing the error object stops a description left by an earlier call from being attached to a
// later failure's message.
void ClearScriptFailure() { SetErrorInfo(0, nullptr); }

bool RegistryFileFailed() { return quibcore::IsRegistryFileError(quibcore::LastRegistryError().code); }

// Prefers the library installed beside the running executable, found through the /proc/self/exe
// link. It falls back to the built-in default when the link cannot be read or no installed copy
// exists.
std::string DefaultLibraryPath() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    std::filesystem::path installed = self.parent_path() / QUIB_INSTALLED_LIBRARY;
    if (std::filesystem::exists(installed, error)) return installed.lexically_normal().string();
  }
  return QUIB_DEFAULT_LIBRARY;
}

}  // namespace quibhost
