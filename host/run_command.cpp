// quibhost run: run a script with the script host.
#include <csignal>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "commands.h"
#include "script_host.h"

namespace quibhost {

namespace {

constexpr const char* kHelp =
    "usage: quibhost [--registry FILE] run [--registry FILE] SCRIPT.js [ARG...]\n"
    "       quibhost run - [ARG...]        (the script from standard input)\n"
    "\n"
    "Runs an ECMAScript 5.1 script (Duktape) that drives automation objects as a\n"
    "device's scripts do. Objects are created by program identifier, through the\n"
    "registry, and their members are reached late-bound (names in any case):\n"
    "  var rec = new ActiveXObject(\"QuibVoiceRec.quibVoiceRec\");\n"
    "  var rec = WScript.CreateObject(\"QuibVoiceRec.quibVoiceRec\", \"rec_\");\n"
    "  rec.Init(\"note.wav\", WScript.Window, 0); rec.Record(\"note.wav\"); x = rec.Active;\n"
    "With a prefix, each event of the object's default event interface calls the\n"
    "script's function prefix + event name, e.g. rec_OnMessage(message, wParam, lParam),\n"
    "while the script waits in WScript.Sleep. A failing call throws an Error whose\n"
    "number is the status code (signed) and whose description says what failed.\n"
    "\n"
    "The host object WScript:\n"
    "  Echo(value, ...)              print the values, separated by blanks, and a new line\n"
    "  Sleep(ms)                     wait, delivering messages: events arrive here\n"
    "  Quit([code])                  end the script with this exit code (default 0)\n"
    "  Arguments(i), Arguments.Item(i), Arguments.Count(), Arguments.length\n"
    "                                the ARGs after the script's name\n"
    "  ScriptName, ScriptFullName    the script's file name, and its absolute path\n"
    "  StdOut.Write(text), StdOut.WriteLine(text), StdErr.Write(text), StdErr.WriteLine(text)\n"
    "  CreateObject(progid[, prefix]) an object; with a prefix, its events connected\n"
    "  ConnectObject(object, prefix) connect an object's events to prefix + event name\n"
    "  DisconnectObject(object)      disconnect them\n"
    "  Window                        the host's main window handle, a parent for\n"
    "                                controls: rec.Init(file, WScript.Window, 0)\n"
    "                                (0 also works: the control is then top-level)\n"
    "  LoadTypeLib(file)             a type library (.tlb, or a library that carries\n"
    "                                one) as data: {name, guid, version, types: [{name,\n"
    "                                kind, guid, doc, members: [{name, id, kind, params}]}]}\n"
    "  Name, Version                 \"quibhost\" and its version\n"
    "\n"
    "Values: whole numbers of 32 bits pass as VT_I4, other numbers as VT_R8, strings\n"
    "as BSTR, true/false as VT_BOOL, null as VT_NULL, undefined as VT_EMPTY, objects\n"
    "as VT_DISPATCH, a Date as VT_DATE, and a function as an object whose default\n"
    "member calls it.\n"
    "\n"
    "An uncaught error prints FILE(LINE, COL) error: DESCRIPTION (0xCODE) to standard\n"
    "error (the engine records lines only: COL is always 1). Ctrl-C stops the script;\n"
    "its objects are released either way.\n"
    "  --registry FILE   use this registry file (as quibhost --registry)\n"
    "Exit codes: 0 the script ended, 1 an uncaught error or a syntax error, 2 usage or\n"
    "a script that cannot be read, 130 interrupted (Ctrl-C), else WScript.Quit's code.\n";

// The handler only raises the interrupt flag; the engine's execution check sees it and unwinds the
// script.
void OnInterrupt(int) { script::RequestInterrupt(); }

}  // namespace

int RunCommand(const Args& args) {
  std::size_t at = 0;
  // Options are read only while an argument starts with '-' and is not "-" alone, which names
  // standard input. In "run --registry r.reg x.js -v", parsing stops at x.js and "-v" goes to the
  // script.
  while (at < args.size() && args[at] != "-" && args[at].rfind("-", 0) == 0) {
    if (args[at] == "-h" || args[at] == "--help") {
      std::fputs(kHelp, stdout);
      return kExitOk;
    }
    // The path reaches the registry through QUIB_REGISTRY, overwritten each time, so the last
    // --registry wins. A "--registry" with no value after it falls through to the unknown-option
    // error.
    if (args[at] == "--registry" && at + 1 < args.size()) {
      setenv("QUIB_REGISTRY", args[at + 1].c_str(), 1);
      at += 2;
      continue;
    }
    // "--" ends the options, so a script whose name starts with '-' can still be named.
    if (args[at] == "--") {
      ++at;
      break;
    }
    Fail("run: unknown option '" + args[at] + "' (see quibhost run --help)");
    return kExitUsage;
  }
  if (at >= args.size()) {
    Fail("run: no script named (see quibhost run --help)");
    return kExitUsage;
  }
  script::ScriptSource source;
  source.name = args[at];
  // Standard input has no path, so both names get the same label.
  if (source.name == "-") {
    source.name = "(standard input)";
    source.fullName = source.name;
    source.text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::error_code error;
    // The error_code form does not throw: a failed check counts as "not a folder", and the open
    // below reports the real cause.
    if (std::filesystem::is_directory(source.name, error)) {
      Fail("run: cannot read the script '" + source.name + "': it is a folder");
      return kExitUsage;
    }
    // Binary mode keeps the bytes as they are; the text is taken as UTF-8 as ScriptSource expects.
    std::ifstream in(source.name, std::ios::binary);
    if (!in) {
      Fail("run: cannot read the script '" + source.name + "': " + std::strerror(errno));
      return kExitUsage;
    }
    std::ostringstream text;
    text << in.rdbuf();
    // The open succeeded but reading can still fail; bad() catches that case, which has no errno
    // to print.
    if (in.bad()) {
      Fail("run: cannot read the script '" + source.name + "'");
      return kExitUsage;
    }
    source.text = text.str();
    // With the error_code form, a failure gives an empty path, so fullName is then empty.
    source.fullName = std::filesystem::absolute(source.name, error).lexically_normal().string();
  }
  // This runs after both branches, so a byte order mark is removed from a file and from standard
  // input alike before the engine sees the text.
  if (source.text.rfind("\xEF\xBB\xBF", 0) == 0) source.text.erase(0, 3);  // a UTF-8 byte order mark
  // Everything after the script's name reaches the script unparsed, even arguments that start with
  // '-'.
  Args scriptArgs(args.begin() + static_cast<long>(at) + 1, args.end());

  // The previous SIGINT disposition is saved and restored after the run, so Ctrl-C after the
  // script behaves as it did before.
  struct sigaction action{}, previous{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, &previous);
  // An interrupt left over from an earlier run is forgotten before this run starts.
  script::ClearInterrupt();
  script::RunOptions options;
  options.arguments = scriptArgs;
  int code = script::RunScript(source, options);
  sigaction(SIGINT, &previous, nullptr);
  return code;
}

}  // namespace quibhost
