// Events for scripts: a sink for the object's default source interface that
// calls the script's global function prefix + event name.
#include <algorithm>
#include <cctype>
#include <unordered_map>

#include "dispatch_client.h"
#include "hresult_names.h"
#include "script_internal.h"
#include "wide.h"

namespace quibhost::script {

namespace {

constexpr HRESULT kWrongThread = static_cast<HRESULT>(0x8001010E);  // RPC_E_WRONG_THREAD

// The sink Advise receives: it maps the source interface's DISPIDs to event names and turns each
// call into a call of the script's global function prefix + name.
class ScriptSink final : public UntypedDispatch {
 public:
  ScriptSink(std::shared_ptr<HostLink> link, const IID& iid, std::unordered_map<DISPID, std::string> names,
             std::string prefix)
      : link_(std::move(link)), iid_(iid), names_(std::move(names)), prefix_(std::move(prefix)) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    // The source interface's IID is answered with the same IDispatch, so a connection point that
    // asks for that interface gets this sink.
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IDispatch) && !IsEqualGUID(iid, iid_))
      return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  // count_ starts at one: the creator holds the first reference.
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  // Only the first name (the member) can match, compared without case. Parameter names always stay
  // DISPID_UNKNOWN and make the result DISP_E_UNKNOWNNAME. With names_ {1:"OnMessage"}, asking for
  // {"onmessage","wParam"} gives {1, DISPID_UNKNOWN} and DISP_E_UNKNOWNNAME.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (!ids || (count && !names)) return E_POINTER;
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      std::string name = Narrow(names[i]);
      for (const auto& [id, known] : names_)
        if (i == 0 && known.size() == name.size() &&
            std::equal(known.begin(), known.end(), name.begin(),
                       [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
          ids[i] = id;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                 UINT*) override {
    if (result) VariantInit(result);
    auto named = names_.find(member);
    if (named == names_.end()) return DISP_E_MEMBERNOTFOUND;
    HostState* host = link_->host;
    // The connection point can keep the sink after the run, whose end sets link_->host to null;
    // late events then do nothing.
    if (!host || host->Stopping()) return S_OK;  // the script is ending: nobody listens
    // The engine is used only on the run's thread, so calls from another thread are refused.
    if (!host->OnItsThread()) return kWrongThread;
    duk_context* ctx = host->ctx;
    std::string function = prefix_ + named->second;
    // duk_get_global_string pushes undefined when the name is missing, so the single pop balances
    // the stack in both cases.
    if (!duk_get_global_string(ctx, function.c_str()) || !duk_is_function(ctx, -1)) {
      duk_pop(ctx);
      return S_OK;  // the script does not handle this event
    }
    Call call{params, result};
    // The handler runs in a protected call, so a script error is caught here instead of unwinding
    // through the object that raised the event. RunHandler takes the function as its one argument
    // and leaves one result.
    if (duk_safe_call(ctx, RunHandler, &call, 1, 1) == DUK_EXEC_SUCCESS) {
      duk_pop(ctx);
      return S_OK;
    }
    // This error is the stop unwind, not a fault of the handler, so nothing is reported; the main
    // script unwinds at its next check.
    if (host->Stopping()) {  // WScript.Quit or Ctrl-C inside the handler
      duk_pop(ctx);
      return S_OK;
    }
    // Reported, and the script goes on.
    std::string message = FormatUncaught(ctx, -1, host->scriptName);
    duk_pop(ctx);
    std::fprintf(host->err, "%s (in the event handler %s)\n", message.c_str(), function.c_str());
    std::fflush(host->err);
    // The same message goes back to the object in the exception record.
    SetException(exception, E_FAIL, Wide(message));
    return DISP_E_EXCEPTION;
  }

 private:
  struct Call {
    DISPPARAMS* params;
    VARIANT* result;
  };
  static duk_ret_t RunHandler(duk_context* ctx, void* data) {  // (function)
    auto* call = static_cast<Call*>(data);
    UINT count = call->params ? call->params->cArgs : 0;
    // rgvarg holds the arguments last first; with cArgs 3, rgvarg[2] becomes the handler's first
    // argument.
    for (UINT i = 0; i < count; ++i) PushVariant(ctx, call->params->rgvarg[count - 1 - i]);
    duk_call(ctx, static_cast<duk_idx_t>(count));
    // An undefined result leaves *result as VT_EMPTY from the VariantInit in Invoke.
    if (call->result && !duk_is_undefined(ctx, -1)) ToVariant(ctx, -1, call->result, "the event handler's result");
    return 1;
  }

  std::shared_ptr<HostLink> link_;
  IID iid_;
  std::unordered_map<DISPID, std::string> names_;
  std::string prefix_;
  ULONG count_ = 1;
};

// Returns DISPID to name for each function of the source type; a function whose description or
// name cannot be read is skipped. If GetTypeAttr fails, the map is empty and every Invoke answers
// DISP_E_MEMBERNOTFOUND.
std::unordered_map<DISPID, std::string> EventNames(ITypeInfo* source) {
  std::unordered_map<DISPID, std::string> names;
  TYPEATTR* attr = nullptr;
  if (FAILED(source->GetTypeAttr(&attr))) return names;
  UINT funcs = attr->cFuncs;
  source->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < funcs; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(source->GetFuncDesc(i, &desc))) continue;
    BSTR name = nullptr;
    UINT got = 0;
    if (SUCCEEDED(source->GetNames(desc->memid, &name, 1, &got)) && got == 1 && name) {
      names.emplace(desc->memid, Narrow(name, SysStringLen(name)));
      SysFreeString(name);
    }
    source->ReleaseFuncDesc(desc);
  }
  return names;
}

}  // namespace

void ConnectObject(duk_context* ctx, ScriptObject* object, const std::string& prefix) {
  ITypeInfo* source = nullptr;
  HRESULT hr = FindDefaultSource(object->dispatch, &source);
  if (FAILED(hr))
    ThrowAutomationError(ctx, hr, "ConnectObject: the object's type information names no event interface (" +
                                      HresultWords(hr) + ")");
  TYPEATTR* attr = nullptr;
  IID iid{};
  // If GetTypeAttr fails, hr keeps the failure, skips the connection point lookup, and is reported
  // by the error below.
  if (SUCCEEDED(hr = source->GetTypeAttr(&attr))) {
    iid = attr->guid;
    source->ReleaseTypeAttr(attr);
  }
  std::unordered_map<DISPID, std::string> names = EventNames(source);
  // The type's name is taken before source is released.
  std::string sourceName = TypeName(source);
  source->Release();
  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  if (SUCCEEDED(hr)) hr = object->dispatch->QueryInterface(IID_IConnectionPointContainer,
                                                           reinterpret_cast<void**>(&container));
  if (SUCCEEDED(hr)) {
    hr = container->FindConnectionPoint(iid, &point);
    container->Release();
  }
  if (FAILED(hr))
    ThrowAutomationError(ctx, hr, "ConnectObject: the object offers no connection point for " + sourceName + " (" +
                                      HresultWords(hr) + ")");
  // The sink starts with one reference; Advise takes its own, and the Release that follows drops
  // the creator's. If Advise fails, that Release deletes the sink.
  auto* sink = new ScriptSink(Host(ctx)->link, iid, std::move(names), prefix);
  DWORD cookie = 0;
  hr = point->Advise(static_cast<IDispatch*>(sink), &cookie);
  sink->Release();
  if (FAILED(hr)) {
    point->Release();
    ThrowAutomationError(ctx, hr, "ConnectObject: cannot connect to " + sourceName + " (" + HresultWords(hr) + ")");
  }
  // The point's reference and the cookie are kept so that Disconnect can undo the Advise.
  object->connections.push_back(Connection{point, cookie});
}

}  // namespace quibhost::script
