// quibhost register: load a library, call DllRegisterServer or DllUnregisterServer.
#include <cstdio>

#include "commands.h"
#include "hresult_names.h"
#include "platform/errors.h"
#include "platform/loader.h"
#include "quibcore/diagnostics.h"
#include "wide.h"

namespace quibhost {

namespace {
constexpr const char* kHelp =
    "usage: quibhost register [-u] [-s] LIBRARY\n"
    "\n"
    "Loads LIBRARY and calls its DllRegisterServer (with -u: DllUnregisterServer).\n"
    "  -u  unregister\n"
    "  -s  silent: print nothing, report through the exit code only\n"
    "Exit codes: 0 success, 1 the call failed, 2 usage, 3 the library does not load,\n"
    "4 the library lacks the entry point.\n";
}  // namespace

// Gives the exit codes that kHelp lists. kExitNoLibrary means the load failed and
// kExitNoEntryPoint means the export is missing. kExitOk comes only when the call's HRESULT
// succeeds and no registry file failure was recorded during it; anything else is kExitFailure.
int CallRegistrationExport(const std::string& library, bool unregister, bool silent) {
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  HMODULE module = LoadLibraryW(Wide(library).c_str());
  if (!module) {
    if (!silent) {
      // The loader's own reason is read before any other call, so it describes this load; it is
      // appended only when it has text.
      std::string why = quibcore::LastLoadError();
      Fail("cannot load " + library + ": " + PlatformErrorText(GetLastError()) + (why.empty() ? "" : ": " + why));
    }
    return kExitNoLibrary;
  }
  // Both exports are called as a function that takes nothing and returns an HRESULT.
  auto run = reinterpret_cast<HRESULT (*)()>(GetProcAddressW(module, Wide(entry).c_str()));
  if (!run) {
    if (!silent) Fail(library + " has no entry point " + entry);
    // The module is freed on this path too, so every return after a successful load releases it.
    FreeLibrary(module);
    return kExitNoEntryPoint;
  }
  // Both failure records are cleared just before the call, so RegistryFileFailed, RegistryFailure
  // and ScriptFailure report only what this call did, not an earlier one.
  quibcore::ClearRegistryError();
  ClearScriptFailure();
  HRESULT hr = run();
  FreeLibrary(module);
  // A registration whose registry file could not be worked did not happen,
  // whatever the library's result says (unregistering finds nothing to undo).
  bool done = SUCCEEDED(hr) && !RegistryFileFailed();
  if (!silent) {
    if (done)
      std::printf("%s in %s succeeded: %s\n", entry, library.c_str(), DescribeHresult(hr).c_str());
    else if (SUCCEEDED(hr))
      Fail(std::string(entry) + " in " + library + " returned " + DescribeHresult(hr) + " but the registry was not changed" +
           RegistryFailure());
    else
      Fail(std::string(entry) + " in " + library + " failed: " + DescribeHresult(hr) + ScriptFailure() +
           RegistryFailure());
  }
  return done ? kExitOk : kExitFailure;
}

int RegisterCommand(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  bool unregister = false, silent = false;
  std::string library;
  // Options and the name may come in any order, and repeated "-u" or "-s" change nothing. A lone
  // "-" counts as an unknown option. "register -s a.dll -u" unregisters a.dll silently.
  for (const std::string& a : args) {
    if (a == "-u")
      unregister = true;
    else if (a == "-s")
      silent = true;
    else if (!a.empty() && a[0] == '-') {
      Fail("register: unknown option '" + a + "'");
      return kExitUsage;
    } else if (library.empty())
      library = a;
    else {
      Fail("register: more than one library named");
      return kExitUsage;
    }
  }
  if (library.empty()) {
    Fail("register: no library named (see quibhost register --help)");
    return kExitUsage;
  }
  return CallRegistrationExport(library, unregister, silent);
}

}  // namespace quibhost
