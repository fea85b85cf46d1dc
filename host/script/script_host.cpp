// The run of one script: the engine's heap, the globals, the error report,
// and the release of everything the script took.
#include "script_host.h"

#include <csignal>
#include <cstdint>
#include <cstdlib>

#include "hresult_names.h"
#include "platform/activation.h"
#include "script_internal.h"

namespace quibhost::script {

namespace {

// Written by the SIGINT handler, so it is a volatile sig_atomic_t; read by Stopping and by the
// engine's execution check.
volatile std::sig_atomic_t g_interrupted = 0;
// Host ignores its context and returns this. RunScript saves the previous value and restores it on
// every exit, so a run nested inside another gives the outer run back.
thread_local HostState* g_current = nullptr;

// Codes that script hosts give the engine's own errors.
constexpr HRESULT kSyntaxError = static_cast<HRESULT>(0x800A03EA);
constexpr HRESULT kUndefinedError = static_cast<HRESULT>(0x800A1391);
constexpr HRESULT kTypeError = static_cast<HRESULT>(0x800A01B6);
constexpr HRESULT kOutOfStack = static_cast<HRESULT>(0x800A001C);
constexpr HRESULT kUncaughtException = static_cast<HRESULT>(0x800A139E);
constexpr HRESULT kAborted = static_cast<HRESULT>(0x80004004);  // E_ABORT

// The engine cannot continue after a fatal error, so the process aborts.
void FatalHandler(void*, const char* message) {
  std::fprintf(stderr, "quibhost: the script engine failed: %s\n", message ? message : "no reason given");
  std::abort();
}

// Gives empty text when the property is missing or not a string, and pops the pushed value in both
// cases.
std::string StringProperty(duk_context* ctx, duk_idx_t idx, const char* name) {
  std::string text;
  if (duk_get_prop_string(ctx, idx, name) && duk_is_string(ctx, -1)) text = Utf8Of(ctx, -1);
  duk_pop(ctx);
  return text;
}

}  // namespace

bool HostState::Stopping() const { return quit || g_interrupted; }

HostState* Host(duk_context*) { return g_current; }

void RequestInterrupt() { g_interrupted = 1; }
void ClearInterrupt() { g_interrupted = 0; }

void ThrowAutomationError(duk_context* ctx, HRESULT hr, const std::string& description) {
  // No C file name: the error's line is the script's.
  duk_push_error_object_raw(ctx, DUK_ERR_ERROR, nullptr, 0, "%s", description.c_str());
  // Stored signed: E_ABORT, 0x80004004, becomes -2147467260, which DescribeError turns back into
  // the same code.
  duk_push_int(ctx, static_cast<duk_int_t>(static_cast<std::int32_t>(hr)));
  duk_put_prop_string(ctx, -2, "number");
  duk_push_string(ctx, description.c_str());
  duk_put_prop_string(ctx, -2, "description");
  duk_throw(ctx);
  std::abort();  // duk_throw does not return
}

void ThrowIfStopping(duk_context* ctx) {
  HostState* host = Host(ctx);
  if (host && host->Stopping()) ThrowAutomationError(ctx, kAborted, "the script is stopping");
}

// The code comes from a numeric "number" property, else from the engine's error kind; anything
// else keeps kUncaughtException. A thrown value that is not an error is described by its string
// form.
ErrorReport DescribeError(duk_context* ctx, duk_idx_t idx) {
  idx = duk_normalize_index(ctx, idx);
  ErrorReport report{kUncaughtException, {}, {}, -1};
  if (duk_is_error(ctx, idx)) {
    std::string name = StringProperty(ctx, idx, "name"), message = StringProperty(ctx, idx, "message");
    report.description = StringProperty(ctx, idx, "description");
    if (duk_get_prop_string(ctx, idx, "number") && duk_is_number(ctx, -1)) {
      // Going through int64 then uint32 maps -2147467260 and 2147500036 alike to 0x80004004.
      report.code =
          static_cast<HRESULT>(static_cast<std::uint32_t>(static_cast<std::int64_t>(duk_get_number(ctx, -1))));
    } else {
      switch (duk_get_error_code(ctx, idx)) {
        case DUK_ERR_SYNTAX_ERROR: report.code = kSyntaxError; break;
        case DUK_ERR_REFERENCE_ERROR: report.code = kUndefinedError; break;
        case DUK_ERR_TYPE_ERROR: report.code = kTypeError; break;
        case DUK_ERR_RANGE_ERROR:
          // Only a RangeError whose message mentions "limit" or "depth" counts as out of stack;
          // other RangeErrors keep kUncaughtException.
          if (message.find("limit") != std::string::npos || message.find("depth") != std::string::npos)
            report.code = kOutOfStack;
          break;
        default: break;
      }
    }
    // Pops the "number" value.
    duk_pop(ctx);
    // The compiler's messages end in " (line N)", which the report gives anyway.
    std::size_t lineNote = message.rfind(" (line ");
    if (lineNote != std::string::npos && !message.empty() && message.back() == ')') message.erase(lineNote);
    if (report.description.empty()) report.description = (name.empty() ? "Error" : name) + ": " + message;
    if (duk_get_prop_string(ctx, idx, "lineNumber") && duk_is_number(ctx, -1))
      report.line = static_cast<long>(duk_get_number(ctx, -1));
    duk_pop(ctx);
    report.file = StringProperty(ctx, idx, "fileName");
  } else {
    report.description = "exception thrown and not caught: " + Utf8Of(ctx, idx);
  }
  return report;
}

std::string FormatUncaught(duk_context* ctx, duk_idx_t idx, const std::string& defaultFile) {
  ErrorReport report = DescribeError(ctx, idx);
  std::string file = report.file.empty() ? defaultFile : report.file;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(report.code));
  // The engine records lines, not columns: the column is the line's first.
  std::string where = report.line > 0 ? file + "(" + std::to_string(report.line) + ", 1)" : file;
  return where + " error: " + report.description + " (" + code + ")";
}

int RunScript(const ScriptSource& source, const RunOptions& options) {
  std::FILE* out = options.out;
  std::FILE* err = options.err;
  HostState state;
  state.out = out;
  state.err = err;
  state.scriptName = source.name;
  state.scriptFullName = source.fullName;
  state.arguments = options.arguments;
  // The link is shared with sinks and functions handed out, and cleared at the end so late calls
  // find no run.
  state.link = std::make_shared<HostLink>(HostLink{&state});
  HostState* outer = g_current;
  g_current = &state;

  // The state becomes the heap's user data, which the engine passes to quib_script_should_stop.
  duk_context* ctx = duk_create_heap(nullptr, nullptr, nullptr, &state, FatalHandler);
  if (!ctx) {
    std::fprintf(err, "quibhost: cannot start the script engine\n");
    g_current = outer;
    return kScriptFailed;
  }
  state.ctx = ctx;
  InstallObjectMachinery(ctx);
  DefineActiveXObject(ctx);
  DefineWScript(ctx);
  for (const auto& [name, object] : options.namedObjects) {
    PushObject(ctx, object);
    duk_put_global_string(ctx, name.c_str());
  }
  if (options.prepare) options.prepare(ctx);

  int exitCode = 0;
  duk_push_lstring(ctx, source.text.data(), source.text.size());
  duk_push_string(ctx, source.name.c_str());
  // Whether compiling fails or calling runs, exactly one value (the error or the result) is left
  // on the stack; the pop below removes it.
  bool ok = duk_pcompile(ctx, DUK_COMPILE_SHEBANG) == 0 && duk_pcall(ctx, 0) == DUK_EXEC_SUCCESS;
  // A stop unwinds as an error, so ok is false after Ctrl-C or Quit; both are checked before !ok
  // so they are not reported as script errors.
  if (g_interrupted) {
    std::fprintf(err, "quibhost: %s: interrupted\n", source.name.c_str());
    exitCode = kScriptInterrupted;
  } else if (state.quit) {
    exitCode = state.quitCode;
  } else if (!ok) {
    std::fprintf(err, "%s\n", FormatUncaught(ctx, -1, source.name).c_str());
    exitCode = kScriptFailed;
  }
  duk_pop(ctx);
  std::fflush(out);

  // Everything the script took is released before the engine goes: sinks
  // first (no event reaches a script that is ending), then the objects.
  state.link->host = nullptr;
  // The loops run over a copy, so they do not depend on the set staying unchanged while objects
  // are disconnected and released.
  std::vector<ScriptObject*> live(state.objects.begin(), state.objects.end());
  for (ScriptObject* object : live) object->Disconnect();
  for (ScriptObject* object : live) object->Release();
  if (state.window) DestroyWindow(state.window);
  duk_destroy_heap(ctx);  // runs the finalizers, which free the objects' records
  // Whatever is still in the set after the heap is destroyed is deleted here.
  for (ScriptObject* object : state.objects) delete object;
  state.objects.clear();
  g_current = outer;
  // Called last, once every object is released, so libraries the objects came from can be
  // unloaded.
  CoFreeUnusedLibraries();
  return exitCode;
}

}  // namespace quibhost::script

// The engine's execution check: nonzero while an interrupt is pending or the run has quit, so the
// unwind continues past any catch. A null host still honours the interrupt.
extern "C" int quib_script_should_stop(void* udata) {
  auto* host = static_cast<quibhost::script::HostState*>(udata);
  return quibhost::script::g_interrupted || (host && host->quit);
}
