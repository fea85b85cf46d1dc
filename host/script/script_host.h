// quibhost's script host: runs ECMAScript 5.1 scripts (Duktape) that create
// automation objects, call their members late-bound and handle their events,
// with the WScript host object. `quibhost run` is its command line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace quibhost::script {

// Exit codes of a script run (WScript.Quit(code) gives its own).
constexpr int kScriptFailed = 1;       // an uncaught error or a syntax error
constexpr int kScriptInterrupted = 130;  // Ctrl-C (SIGINT), as a shell reports it

struct ScriptSource {
  std::string name;      // as the user named it: in messages and WScript.ScriptName's folder-less form
  std::string fullName;  // the absolute path, WScript.ScriptFullName
  std::string text;      // UTF-8
};

// Runs one script to its end and returns the exit code. Every object the
// script took is released before this returns. Messages go to `out` and `err`.
int RunScript(const ScriptSource& source, const std::vector<std::string>& arguments, std::FILE* out,
              std::FILE* err);

// Asks the running script to stop (Ctrl-C): safe to call from a signal
// handler. The run then ends with kScriptInterrupted.
void RequestInterrupt();
// Forgets an earlier interrupt request (before a new run).
void ClearInterrupt();

}  // namespace quibhost::script
