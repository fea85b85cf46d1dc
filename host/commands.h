// quibhost's commands. Each takes its own arguments (after the command name)
// and returns the process exit code.
#pragma once

#include <string>
#include <vector>

namespace quibhost {

using Args = std::vector<std::string>;

// Exit codes shared by the commands.
enum ExitCode {
  kExitOk = 0,
  kExitFailure = 1,         // the operation ran and failed
  kExitUsage = 2,           // the command line is wrong
  kExitNoLibrary = 3,       // the library does not load
  kExitNoEntryPoint = 4,    // the library lacks the routine to call
};

int RegisterCommand(const Args& args);
int DemoCommand(const Args& args);
int CallCommand(const Args& args);
int ScriptCommand(const Args& args);
int TypelibCommand(const Args& args);
int RegCommand(const Args& args);
int RunCommand(const Args& args);

// Loads library and calls DllRegisterServer (or DllUnregisterServer), saying
// what happened unless silent; returns the register command's exit code.
int CallRegistrationExport(const std::string& library, bool unregister, bool silent);

// True when args holds -h or --help.
bool WantsHelp(const Args& args);
// Prints "quibhost: <what>" to standard error.
void Fail(const std::string& what);

// What the registry stand-in reported for the latest registry failure, as
// ": <text>" to append to a message; empty when nothing failed.
std::string RegistryFailure();
// Where a registry script failed ("; line N of the registry script, at
// 'TOKEN'"), taken from the thread's error information, which it clears;
// empty when none was left. ClearScriptFailure forgets an earlier one.
std::string ScriptFailure();
void ClearScriptFailure();
// True when the registry file itself could not be opened, read or written
// since the latest quibcore::ClearRegistryError.
bool RegistryFileFailed();

// The library that this quibhost was built with (for the demo).
std::string DefaultLibraryPath();

}  // namespace quibhost
