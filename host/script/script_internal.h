// What the script host's parts share: the run's state, the wrapped objects,
// the one pair of value conversions and the error helpers.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "duktape.h"
#include "platform/automation.h"
#include "platform/windowing.h"

namespace quibhost::script {

// Fills an exception record for DISP_E_EXCEPTION (when the caller gave one).
inline void SetException(EXCEPINFO* exception, HRESULT code, const std::u16string& description) {
  if (!exception) return;
  *exception = EXCEPINFO{};
  exception->scode = code;
  exception->bstrDescription = SysAllocStringLen(reinterpret_cast<const WCHAR*>(description.data()),
                                                 static_cast<UINT>(description.size()));
}

// An IDispatch of the host's own (an event sink, a script function), which
// has no type information to give.
class UntypedDispatch : public IDispatch {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
};

struct HostState;

// How a member is reached, from the object's type information.
enum class MemberKind : unsigned char {
  kUnknown,    // no type information: read as a property get, else a method
  kProperty,   // a property get without arguments: reading it calls it
  kMethod,     // a method, or a property get that takes arguments: reading it gives a function
};

struct Member {
  DISPID id;
  MemberKind kind;
};

struct Connection {
  IConnectionPoint* point;
  DWORD cookie;
};

// One automation object that the script holds, behind a Proxy.
struct ScriptObject {
  HostState* host;
  IDispatch* dispatch;  // null once released
  std::string typeName;
  std::shared_ptr<const std::unordered_map<DISPID, MemberKind>> shape;  // null without type information
  std::unordered_map<std::string, Member> members;                      // by lower-case name
  std::vector<Connection> connections;
  void* proxy = nullptr;   // the Proxy's heap pointer
  void* target = nullptr;  // its target's, which carries the finalizer

  void Disconnect();
  void Release();  // disconnects and releases the object; the script's value stays, dead
};

// Links objects handed to the outside world (sinks, functions as objects)
// to the run; cleared when the run ends, so late calls find it gone.
struct HostLink {
  HostState* host;
};

struct HostState {
  duk_context* ctx = nullptr;
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  std::string scriptName, scriptFullName;
  std::vector<std::string> arguments;
  std::unordered_set<ScriptObject*> objects;
  std::unordered_map<void*, ScriptObject*> byProxy;
  std::unordered_map<std::string, std::shared_ptr<const std::unordered_map<DISPID, MemberKind>>> shapes;  // by IID
  std::shared_ptr<HostLink> link;
  HWND window = 0;
  std::thread::id thread = std::this_thread::get_id();  // the engine is used on this thread only
  bool quit = false;
  int quitCode = 0;
  unsigned nextFunctionId = 0;

  bool Stopping() const;  // Quit or Ctrl-C: the script unwinds
  bool OnItsThread() const { return std::this_thread::get_id() == thread; }
};

HostState* Host(duk_context* ctx);

// ---- Values (script_values.cpp) ----
// The script's value at idx as a variant that the caller clears; on a value
// that has no variant, throws a TypeError naming `what`.
void ToVariant(duk_context* ctx, duk_idx_t idx, VARIANT* out, const char* what);
// Pushes the script's value of a variant (objects wrapped); throws on a
// variant type the host does not convert.
void PushVariant(duk_context* ctx, const VARIANT& value);
// Text between the engine (CESU-8) and the platform (UTF-16) or the terminal (UTF-8).
std::u16string WideOf(duk_context* ctx, duk_idx_t idx);
std::string Utf8Of(duk_context* ctx, duk_idx_t idx);  // ToString first
void PushWideString(duk_context* ctx, const WCHAR* text, std::size_t length);

// ---- Errors ----
// Throws an Error with `number` (the HRESULT as a signed 32-bit number) and
// `description`; its message is the description.
[[noreturn]] void ThrowAutomationError(duk_context* ctx, HRESULT hr, const std::string& description);
// Throws when the run is stopping, so that host calls do nothing more.
void ThrowIfStopping(duk_context* ctx);
struct ErrorReport {
  HRESULT code;             // the error's number, or the code script hosts give the engine's errors
  std::string description;  // its description, else "Name: message"
  std::string file;         // empty when unknown
  long line;                // -1 when unknown
};
ErrorReport DescribeError(duk_context* ctx, duk_idx_t idx);
// "FILE(LINE, COL) error: description (0x8002000E)" for the error value at idx.
std::string FormatUncaught(duk_context* ctx, duk_idx_t idx, const std::string& defaultFile);

// ---- Objects (script_objects.cpp) ----
void PushObject(duk_context* ctx, IDispatch* dispatch);  // takes a reference of its own
ScriptObject* ObjectAt(duk_context* ctx, duk_idx_t idx);  // null when not a wrapped object
void DefineActiveXObject(duk_context* ctx);
// An IDispatch whose member 0 calls the function at idx.
IDispatch* FunctionAsDispatch(duk_context* ctx, duk_idx_t idx);
void InstallObjectMachinery(duk_context* ctx);

// ---- Events (script_events.cpp) ----
// Connects the script's functions `prefix + EventName` to the object's default source.
void ConnectObject(duk_context* ctx, ScriptObject* object, const std::string& prefix);

// ---- Host object (wscript.cpp) ----
void DefineWScript(duk_context* ctx);
// Dispatches messages for `ms` milliseconds (events and notifications arrive).
void PumpMessages(duk_context* ctx, double ms);

// ---- Type libraries (typelib_reader.cpp) ----
// Pushes a plain description of the type library in `file` (WScript.LoadTypeLib).
void PushTypeLibDescription(duk_context* ctx, const std::string& file);

}  // namespace quibhost::script
