// quibhost's script host: runs ECMAScript 5.1 scripts (Duktape) that create
// automation objects, call their members late-bound and handle their events,
// with the WScript host object. `quibhost run` is its command line.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/automation.h"

struct duk_hthread;

namespace quibhost::script {

// Exit codes of a script run (WScript.Quit(code) gives its own).
constexpr int kScriptFailed = 1;       // an uncaught error or a syntax error
constexpr int kScriptInterrupted = 130;  // Ctrl-C (SIGINT), as a shell reports it

struct ScriptSource {
  std::string name;      // as the user named it: in messages and WScript.ScriptName's folder-less form
  std::string fullName;  // the absolute path, WScript.ScriptFullName
  std::string text;      // UTF-8
};

struct RunOptions {
  std::vector<std::string> arguments;  // WScript.Arguments
  std::FILE* out = stdout;             // WScript.Echo, StdOut
  std::FILE* err = stderr;             // StdErr and the error reports
  // Objects the embedder names as globals (each gets a reference of the script's own).
  std::vector<std::pair<std::string, IDispatch*>> namedObjects;
  // Called with the engine's context once the globals are defined (benchmarks add native functions).
  std::function<void(duk_hthread*)> prepare;
};

// Runs one script to its end and returns the exit code. Every object the
// script took is released before this returns.
int RunScript(const ScriptSource& source, const RunOptions& options);

// Asks the running script to stop (Ctrl-C): safe to call from a signal
// handler. The run then ends with kScriptInterrupted.
void RequestInterrupt();
// Forgets an earlier interrupt request (before a new run).
void ClearInterrupt();

}  // namespace quibhost::script
