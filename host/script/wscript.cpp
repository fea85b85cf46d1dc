// The host object WScript: output, arguments, Sleep (which pumps messages),
// Quit, objects with events, the host's window and type libraries.
#include <chrono>
#include <cmath>

#include "dispatch_client.h"
#include "hresult_names.h"
#include "script_internal.h"

#ifndef QUIB_VERSION
// WScript.Version reads "unknown" when the build does not define QUIB_VERSION.
#define QUIB_VERSION "unknown"
#endif

namespace quibhost::script {

namespace {

// Thrown by WScript.Arguments for an index that is a number but not a valid position. A value that
// is not a number gets a type mismatch instead.
constexpr HRESULT kSubscriptOutOfRange = static_cast<HRESULT>(0x800A0009);

// Every host call does nothing once the script is stopping.
HostState* Live(duk_context* ctx) {
  // Each host function calls this first, so a script that is stopping ends at the entry of the
  // next host call, before any argument is read.
  ThrowIfStopping(ctx);
  return Host(ctx);
}

// Converts every argument on the stack with Utf8Of and joins them with single spaces. For example
// Echo("a", 1) gives "a 1", and no arguments give an empty string.
std::string Joined(duk_context* ctx) {
  std::string text;
  for (duk_idx_t i = 0, n = duk_get_top(ctx); i < n; ++i) {
    if (i) text += ' ';
    text += Utf8Of(ctx, i);
  }
  return text;
}

duk_ret_t Echo(duk_context* ctx) {
  HostState* host = Live(ctx);
  // Echo always adds one newline, even with no arguments, and flushes so the text appears at once.
  std::string text = Joined(ctx) + "\n";
  std::fwrite(text.data(), 1, text.size(), host->out);
  std::fflush(host->out);
  return 0;
}

// StdOut/StdErr.Write (magic 0) and WriteLine (magic 1); the stream is the function's "stream" property.
duk_ret_t StreamWrite(duk_context* ctx) {
  HostState* host = Live(ctx);
  // The target stream is not an argument: PushStream stores it as a hidden property on each
  // Write/WriteLine function, and it is read back from the running function here.
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, DUK_HIDDEN_SYMBOL("stream"));
  // The value 2 selects the host's error stream; any other stored value, including a missing one
  // read as 0, selects the output stream.
  std::FILE* stream = duk_get_int(ctx, -1) == 2 ? host->err : host->out;
  duk_pop_2(ctx);
  // Only the first argument is written. With none, Write writes nothing and WriteLine writes a
  // bare newline.
  std::string text = duk_get_top(ctx) > 0 ? Utf8Of(ctx, 0) : "";
  if (duk_get_current_magic(ctx)) text += '\n';
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
  return 0;
}

double RequireMilliseconds(duk_context* ctx, duk_idx_t idx, const char* what) {
  if (!duk_is_number(ctx, idx))
    ThrowAutomationError(ctx, DISP_E_TYPEMISMATCH, std::string(what) + ": the time must be a number of milliseconds");
  double ms = duk_get_number(ctx, idx);
  // The negated comparison also rejects NaN. The upper bound is 24 days, i.e. 2,073,600,000 ms,
  // which PumpMessages can turn into microseconds without overflowing a long long.
  if (!(ms >= 0) || ms > 86400000.0 * 24)
    ThrowAutomationError(ctx, E_INVALIDARG, std::string(what) + ": the time must be from 0 to 24 days");
  return ms;
}

duk_ret_t Sleep(duk_context* ctx) {
  Live(ctx);
  // Sleep does not block the thread: it keeps dispatching window messages until the time is up, so
  // windows and events stay alive while the script waits.
  PumpMessages(ctx, RequireMilliseconds(ctx, 0, "WScript.Sleep"));
  return 0;
}

duk_ret_t Quit(duk_context* ctx) {
  HostState* host = Live(ctx);
  int code = 0;
  if (!duk_is_undefined(ctx, 0)) {
    // The floor comparison rejects fractions such as 1.5, and it rejects NaN because NaN never
    // equals itself.
    if (!duk_is_number(ctx, 0) || std::floor(duk_get_number(ctx, 0)) != duk_get_number(ctx, 0))
      ThrowAutomationError(ctx, DISP_E_TYPEMISMATCH, "WScript.Quit: the exit code must be a whole number");
    // Only the low 8 bits are kept as the exit code. For example 257 gives 1, and -1 gives 255.
    code = static_cast<int>(static_cast<long long>(duk_get_number(ctx, 0)) & 0xFF);
  }
  // quit and quitCode are stored before the call below, so both are already set when it unwinds
  // the script.
  host->quit = true;
  host->quitCode = code;
  ThrowIfStopping(ctx);  // unwinds the script
  return 0;
}

ScriptObject* RequireObject(duk_context* ctx, duk_idx_t idx, const char* what) {
  // There are two distinct failures: an argument that is not an automation object at all, and one
  // whose dispatch pointer is null because it was released.
  ScriptObject* object = ObjectAt(ctx, idx);
  if (!object)
    ThrowAutomationError(ctx, DISP_E_TYPEMISMATCH, std::string(what) + ": the first argument must be an automation object");
  if (!object->dispatch) ThrowAutomationError(ctx, E_UNEXPECTED, std::string(what) + ": the object has been released");
  return object;
}

std::string RequirePrefix(duk_context* ctx, duk_idx_t idx, const char* what) {
  // A number or other non-string is not converted, and an empty string is rejected.
  if (!duk_is_string(ctx, idx) || duk_get_length(ctx, idx) == 0)
    ThrowAutomationError(ctx, DISP_E_TYPEMISMATCH, std::string(what) + ": the prefix must be a non-empty string");
  return Utf8Of(ctx, idx);
}

duk_ret_t CreateObject(duk_context* ctx) {  // (progid[, prefix])
  Live(ctx);
  if (!duk_is_string(ctx, 0))
    ThrowAutomationError(ctx, DISP_E_TYPEMISMATCH, "WScript.CreateObject: the program identifier must be a string");
  std::string progId = Utf8Of(ctx, 0), error;
  // Events are wanted whenever a second argument is present; null is not undefined, so it reaches
  // RequirePrefix and fails there.
  bool events = !duk_is_undefined(ctx, 1);
  // The prefix is checked before the object is made, so a bad prefix throws without creating
  // anything.
  std::string prefix = events ? RequirePrefix(ctx, 1, "WScript.CreateObject") : "";
  IDispatch* dispatch = nullptr;
  HRESULT hr = CreateObjectByProgId(progId, &dispatch, &error);
  if (FAILED(hr)) ThrowAutomationError(ctx, hr, "WScript.CreateObject: " + error);
  PushObject(ctx, dispatch);
  // Drops the reference returned by CreateObjectByProgId once the object has been pushed.
  dispatch->Release();
  // The just-pushed object is read back from the stack top, so the connected object is also the
  // function's result.
  if (events) ConnectObject(ctx, ObjectAt(ctx, -1), prefix);
  return 1;
}

duk_ret_t ConnectObjectFunction(duk_context* ctx) {  // (object, prefix)
  Live(ctx);
  ScriptObject* object = RequireObject(ctx, 0, "WScript.ConnectObject");
  ConnectObject(ctx, object, RequirePrefix(ctx, 1, "WScript.ConnectObject"));
  return 0;
}

duk_ret_t DisconnectObject(duk_context* ctx) {  // (object)
  Live(ctx);
  RequireObject(ctx, 0, "WScript.DisconnectObject")->Disconnect();
  return 0;
}

duk_ret_t LoadTypeLib(duk_context* ctx) {  // (file)
  Live(ctx);
  if (!duk_is_string(ctx, 0))
    ThrowAutomationError(ctx, DISP_E_TYPEMISMATCH, "WScript.LoadTypeLib: the file name must be a string");
  PushTypeLibDescription(ctx, Utf8Of(ctx, 0));
  return 1;
}

duk_ret_t WindowGetter(duk_context* ctx) {
  HostState* host = Live(ctx);
  if (!host->window) {
    // The window is made on the first read of WScript.Window and kept in the host state; later
    // reads return the same handle.
    host->window = CreateWindowWithProc(nullptr, WS_VISIBLE, 0, 0, 240, 320, 0, 0);
    if (!host->window) ThrowAutomationError(ctx, E_FAIL, "WScript.Window: the host cannot make its window");
  }
  // The handle is given to the script as an unsigned number.
  duk_push_uint(ctx, static_cast<duk_uint_t>(host->window));
  return 1;
}

// WScript.Arguments(i), .Item(i), .Count(), .length.
duk_ret_t ArgumentItem(duk_context* ctx) {
  HostState* host = Live(ctx);
  if (!duk_is_number(ctx, 0))
    ThrowAutomationError(ctx, DISP_E_TYPEMISMATCH, "WScript.Arguments: the index must be a number");
  double index = duk_get_number(ctx, 0);
  // With two arguments, indexes 0 and 1 succeed, while 2, -1, 1.5 and NaN all fail with the
  // subscript error.
  if (!(index >= 0) || index >= static_cast<double>(host->arguments.size()) || index != std::floor(index))
    ThrowAutomationError(ctx, kSubscriptOutOfRange,
                         "WScript.Arguments: index " + Utf8Of(ctx, 0) + " is out of range (there are " +
                             std::to_string(host->arguments.size()) + " arguments)");
  const std::string& text = host->arguments[static_cast<std::size_t>(index)];
  duk_push_lstring(ctx, text.data(), text.size());
  return 1;
}

duk_ret_t ArgumentCount(duk_context* ctx) {
  duk_push_uint(ctx, static_cast<duk_uint_t>(Live(ctx)->arguments.size()));
  return 1;
}

void PutString(duk_context* ctx, const char* name, const std::string& value) {
  duk_push_lstring(ctx, value.data(), value.size());
  duk_put_prop_string(ctx, -2, name);
}

void PutFunction(duk_context* ctx, const char* name, duk_c_function function, duk_idx_t args) {
  duk_push_c_function(ctx, function, args);
  duk_put_prop_string(ctx, -2, name);
}

// Leaves one object on the stack with Write (magic 0) and WriteLine (magic 1), each tagged with
// the stream number that StreamWrite reads.
void PushStream(duk_context* ctx, int stream) {
  duk_push_object(ctx);
  for (int line = 0; line < 2; ++line) {
    duk_push_c_function(ctx, StreamWrite, DUK_VARARGS);
    duk_set_magic(ctx, -1, line);
    duk_push_int(ctx, stream);
    duk_put_prop_string(ctx, -2, DUK_HIDDEN_SYMBOL("stream"));
    duk_put_prop_string(ctx, -2, line ? "WriteLine" : "Write");
  }
}

std::string BaseName(const std::string& path) {
  // Splits only at '/'. For example "dir/a.js" gives "a.js", and a path with no slash is returned
  // whole.
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

void PumpMessages(duk_context* ctx, double ms) {
  using Clock = std::chrono::steady_clock;
  // Any part of ms below one microsecond is dropped by the cast.
  auto deadline = Clock::now() + std::chrono::microseconds(static_cast<long long>(ms * 1000));
  MSG message{};
  while (true) {
    // The queue is drained before the deadline is checked, so even Sleep(0) dispatches the
    // messages already waiting.
    while (PeekMessageW(&message, 0, 0, 0, PM_REMOVE)) {
      ThrowIfStopping(ctx);
      if (message.message == WM_QUIT) continue;  // the host's loop is the script: nothing to end
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    ThrowIfStopping(ctx);
    // The remaining time is truncated to whole milliseconds, so 0.6 ms left counts as 0 and ends
    // the wait. Each wait below lasts at most 50 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return;
    // Slices, so that Ctrl-C ends a long sleep in good time.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left < 50 ? left : 50), QS_ALLINPUT);
  }
}

// Builds the WScript object on the stack, attaches its members, and finally pops it into the
// global WScript.
void DefineWScript(duk_context* ctx) {
  HostState* host = Host(ctx);
  duk_push_object(ctx);
  PutString(ctx, "Name", "quibhost");
  PutString(ctx, "Version", QUIB_VERSION);
  PutString(ctx, "ScriptName", BaseName(host->scriptName));
  PutString(ctx, "ScriptFullName", host->scriptFullName);
  PutFunction(ctx, "Echo", Echo, DUK_VARARGS);
  PutFunction(ctx, "Sleep", Sleep, 1);
  PutFunction(ctx, "Quit", Quit, 1);
  PutFunction(ctx, "CreateObject", CreateObject, 2);
  PutFunction(ctx, "ConnectObject", ConnectObjectFunction, 2);
  PutFunction(ctx, "DisconnectObject", DisconnectObject, 1);
  PutFunction(ctx, "LoadTypeLib", LoadTypeLib, 1);
  PushStream(ctx, 1);
  duk_put_prop_string(ctx, -2, "StdOut");
  PushStream(ctx, 2);
  duk_put_prop_string(ctx, -2, "StdErr");

  // Arguments is itself a function, so WScript.Arguments(i) works; Item, Count and length are then
  // attached to that function.
  duk_push_c_function(ctx, ArgumentItem, 1);
  PutFunction(ctx, "Item", ArgumentItem, 1);
  PutFunction(ctx, "Count", ArgumentCount, 0);
  duk_push_string(ctx, "length");
  duk_push_uint(ctx, static_cast<duk_uint_t>(host->arguments.size()));
  // The function sits at -3 under the key and value. length needs DUK_DEFPROP_FORCE and is fixed
  // at the argument count when WScript is defined.
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_FORCE);  // a function's own length is fixed
  duk_put_prop_string(ctx, -2, "Arguments");

  duk_push_string(ctx, "Window");
  duk_push_c_function(ctx, WindowGetter, 0);
  // Window has a getter and no setter, and is enumerable. The object is again at -3 under the key
  // and the getter.
  duk_def_prop(ctx, -3, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE);
  duk_put_global_string(ctx, "WScript");
}

}  // namespace quibhost::script
