// Automation objects in the script: each is a Proxy whose traps reach the
// object's members late-bound through IDispatch (names without regard to
// case, ids cached per object), and a function given to a member becomes an
// IDispatch whose member 0 calls it.
#include <algorithm>
#include <cctype>
#include <vector>

#include "dispatch_client.h"
#include "hresult_names.h"
#include "script_internal.h"
#include "wide.h"

namespace quibhost::script {

namespace {

// Duktape hidden symbols, which script code cannot name; on a proxy target this key holds the raw
// ScriptObject pointer, and Finalize sets it to null.
constexpr const char* kObjectKey = DUK_HIDDEN_SYMBOL("object");
// Stored on each method function and toString/valueOf function: the proxy target it acts on.
// Holding the target here also keeps that target reachable while the function lives.
constexpr const char* kTargetKey = DUK_HIDDEN_SYMBOL("target");
// The DISPID that a method function invokes; kNameKey beside it holds the name used in error
// texts.
constexpr const char* kIdKey = DUK_HIDDEN_SYMBOL("id");
constexpr const char* kNameKey = DUK_HIDDEN_SYMBOL("name");
// Heap-stash entry with the one trap object that every proxy from PushObject shares.
constexpr const char* kHandlerKey = DUK_HIDDEN_SYMBOL("objectHandler");
// Heap-stash object that maps FunctionAsDispatch ids to script functions, so each function stays
// reachable until its FunctionDispatch is finally released.
constexpr const char* kFunctionsKey = DUK_HIDDEN_SYMBOL("functions");

// Arguments for Invoke, in its order (last first), freed however the call ends.
class InvokeArguments {
 public:
  // The script's arguments at [first, first + count) of the value stack.
  InvokeArguments(duk_context* ctx, duk_idx_t first, duk_idx_t count, const std::string& member)
      : values_(static_cast<std::size_t>(count)) {
    // Every slot starts empty, so the destructor's VariantClear is valid for every slot, however
    // many were filled.
    for (VARIANT& v : values_) VariantInit(&v);
    for (duk_idx_t i = 0; i < count; ++i) {
      std::string what = member + ": argument " + std::to_string(i + 1);
      // DISPPARAMS lists arguments last first. With script arguments (a, b, c), i = 0 fills slot 2
      // and i = 2 fills slot 0. The label counts from 1, as in "Add: argument 1".
      ToVariant(ctx, first + i, &values_[static_cast<std::size_t>(count - 1 - i)], what.c_str());
    }
  }
  ~InvokeArguments() {
    for (VARIANT& v : values_) VariantClear(&v);
  }
  InvokeArguments(const InvokeArguments&) = delete;
  InvokeArguments& operator=(const InvokeArguments&) = delete;
  // Null when there are no arguments, so a zero count is never paired with a dangling vector
  // pointer.
  VARIANT* data() { return values_.empty() ? nullptr : values_.data(); }
  UINT size() const { return static_cast<UINT>(values_.size()); }

 private:
  std::vector<VARIANT> values_;
};

// Clears the call's result on every exit from the scope. PushVariant copies strings and AddRefs
// objects, so clearing after the push takes nothing from the script.
struct ResultGuard {
  VARIANT* value;
  ~ResultGuard() { VariantClear(value); }
};

[[noreturn]] void ThrowCallFailure(duk_context* ctx, const CallOutcome& outcome, const std::string& member) {
  // When the object raised an exception and filled in a nonzero scode, that specific code is
  // reported instead of the generic DISP_E_EXCEPTION.
  HRESULT code = outcome.hr == DISP_E_EXCEPTION && outcome.scode ? outcome.scode : outcome.hr;
  // The object's own words stand as they are; otherwise the member and the code's meaning.
  std::string description = outcome.description.empty() ? member + ": " + HresultWords(code) : outcome.description;
  // Appended only when the outcome names a nonzero argument index.
  if (outcome.argument) description += " (argument " + std::to_string(outcome.argument) + ")";
  ThrowAutomationError(ctx, code, description);
}

// Reads the native pointer from a proxy target. It is null once Finalize has cleared it.
ScriptObject* TargetObject(duk_context* ctx, duk_idx_t target) {
  duk_get_prop_string(ctx, target, kObjectKey);
  auto* object = static_cast<ScriptObject*>(duk_get_pointer(ctx, -1));
  duk_pop(ctx);
  return object;
}

// Every trap and member call passes through here. It throws first when the host is stopping, then
// when the object has been finalized (null) or released (dispatch cleared).
ScriptObject* LiveObject(duk_context* ctx, ScriptObject* object) {
  ThrowIfStopping(ctx);
  if (!object || !object->dispatch) ThrowAutomationError(ctx, E_UNEXPECTED, "the object has been released");
  return object;
}

std::string Lower(const char* text, std::size_t length) {
  std::string lower(text, length);
  // The cast to unsigned char keeps bytes above 0x7F valid input for std::tolower.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The member that `name` names, looked up once per object and name; null when
// the object has none.
const Member* FindCached(ScriptObject* object, const char* name, std::size_t length) {
  // The cache is keyed by the lowercased name, so "Count" and "COUNT" share one entry. The lookup
  // itself still sends the name as written.
  std::string lower = Lower(name, length);
  auto found = object->members.find(lower);
  if (found != object->members.end()) return &found->second;
  DISPID id = DISPID_UNKNOWN;
  // Misses are not cached: an unknown name asks the object again on every access.
  if (FAILED(FindMember(object->dispatch, std::string(name, length), &id, nullptr))) return nullptr;
  MemberKind kind = MemberKind::kUnknown;
  // The kind comes from type information when it lists this id. Otherwise it stays kUnknown, and
  // TrapGet settles it by trying a property read.
  if (object->shape) {
    auto shaped = object->shape->find(id);
    if (shaped != object->shape->end()) kind = shaped->second;
  }
  // The returned pointer points into the unordered_map, whose elements keep their addresses across
  // rehashing.
  return &object->members.emplace(std::move(lower), Member{id, kind}).first->second;
}

[[noreturn]] void ThrowNoMember(duk_context* ctx, ScriptObject* object, const std::string& name) {
  std::string owner = object->typeName.empty() ? "the object" : object->typeName;
  ThrowAutomationError(ctx, DISP_E_UNKNOWNNAME, "'" + name + "' is not a member of " + owner);
}

// The function that PushMethod creates; the script's arguments occupy stack slots [0, count).
duk_ret_t CallMethod(duk_context* ctx) {
  if (duk_is_constructor_call(ctx)) ThrowAutomationError(ctx, E_NOTIMPL, "a member cannot be used with 'new'");
  // The count is taken before anything is pushed, so it covers only the script's arguments.
  duk_idx_t count = duk_get_top(ctx);
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kTargetKey);
  ScriptObject* object = LiveObject(ctx, TargetObject(ctx, -1));
  duk_get_prop_string(ctx, -2, kIdKey);
  DISPID id = duk_get_int(ctx, -1);
  duk_get_prop_string(ctx, -3, kNameKey);
  std::string name = duk_get_string(ctx, -1);
  // Pops the current function, target, id and name, leaving only the arguments on the stack.
  duk_pop_n(ctx, 4);
  InvokeArguments args(ctx, 0, count, name);
  // Method and property-get together let a call like obj.Item(1) reach parameterized properties as
  // well as methods.
  CallOutcome outcome = InvokeMember(object->dispatch, id, name, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                     args.data(), args.size());
  // The guard is declared before the failure check, so the result is cleared even when
  // ThrowCallFailure leaves the function.
  ResultGuard guard{&outcome.result};
  if (FAILED(outcome.hr)) ThrowCallFailure(ctx, outcome, name);
  PushVariant(ctx, outcome.result);
  return 1;
}

// Pushes a function that calls the member; it keeps the object alive.
void PushMethod(duk_context* ctx, duk_idx_t target, DISPID id, const char* name) {
  // Normalized first, because the pushes that follow would shift a negative index.
  target = duk_normalize_index(ctx, target);
  duk_push_c_function(ctx, CallMethod, DUK_VARARGS);
  duk_dup(ctx, target);
  duk_put_prop_string(ctx, -2, kTargetKey);
  duk_push_int(ctx, id);
  duk_put_prop_string(ctx, -2, kIdKey);
  duk_push_string(ctx, name);
  duk_put_prop_string(ctx, -2, kNameKey);
}

// toString and valueOf of an object: its default value when it has one, else its type's name.
duk_ret_t DefaultValue(duk_context* ctx) {
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kTargetKey);
  ScriptObject* object = LiveObject(ctx, TargetObject(ctx, -1));
  duk_pop_2(ctx);
  CallOutcome outcome = InvokeMember(object->dispatch, DISPID_VALUE, "value", DISPATCH_PROPERTYGET, nullptr, 0);
  ResultGuard guard{&outcome.result};
  // A default value that is itself an object is not turned into text; the type name is used
  // instead, for example "[object Object]" when the object has no type name.
  if (SUCCEEDED(outcome.hr) && outcome.result.vt != VT_DISPATCH && outcome.result.vt != VT_UNKNOWN) {
    PushVariant(ctx, outcome.result);
    // Coerces the converted default to text; a number 42 becomes "42".
    duk_to_string(ctx, -1);
  } else {
    duk_push_sprintf(ctx, "[object %s]", object->typeName.empty() ? "Object" : object->typeName.c_str());
  }
  return 1;
}

duk_ret_t TrapGet(duk_context* ctx) {  // (target, key, receiver)
  // Symbol and non-string keys read as undefined without asking the object.
  if (duk_is_symbol(ctx, 1) || !duk_is_string(ctx, 1)) return 0;
  ScriptObject* object = LiveObject(ctx, TargetObject(ctx, 0));
  duk_size_t length = 0;
  const char* name = duk_get_lstring(ctx, 1, &length);
  const Member* member = FindCached(object, name, length);
  if (!member) {
    std::string key(name, length);
    // These names are synthesized only when the object has no member of that name, so a real
    // member always takes precedence.
    if (key == "toString" || key == "valueOf") {
      duk_push_c_function(ctx, DefaultValue, 0);
      duk_dup(ctx, 0);
      duk_put_prop_string(ctx, -2, kTargetKey);
      return 1;
    }
    // Names the language itself looks up (JSON.stringify, constructors): absent, not an error.
    if (key == "toJSON" || key == "constructor" || key == "prototype") return 0;
    ThrowNoMember(ctx, object, key);
  }
  // Type information says this is a method: a bound function is returned and nothing is invoked
  // yet.
  if (member->kind == MemberKind::kMethod) {
    PushMethod(ctx, 0, member->id, name);
    return 1;
  }
  std::string memberName(name, length);
  // Properties and members of unknown kind are read immediately.
  CallOutcome outcome = InvokeMember(object->dispatch, member->id, memberName, DISPATCH_PROPERTYGET, nullptr, 0);
  ResultGuard guard{&outcome.result};
  if (FAILED(outcome.hr)) {
    // Without type information a member that is no property is a method.
    if (member->kind == MemberKind::kUnknown &&
        (outcome.hr == DISP_E_MEMBERNOTFOUND || outcome.hr == DISP_E_BADPARAMCOUNT ||
         outcome.hr == DISP_E_PARAMNOTOPTIONAL)) {
      PushMethod(ctx, 0, member->id, name);
      return 1;
    }
    // A member known to be a property, or a failure other than those three codes, is reported to
    // the script as an error.
    ThrowCallFailure(ctx, outcome, memberName);
  }
  // An object-valued result becomes a new proxy through PushObject.
  PushVariant(ctx, outcome.result);
  return 1;
}

duk_ret_t TrapSet(duk_context* ctx) {  // (target, key, value, receiver)
  if (duk_is_symbol(ctx, 1) || !duk_is_string(ctx, 1)) return 0;
  ScriptObject* object = LiveObject(ctx, TargetObject(ctx, 0));
  duk_size_t length = 0;
  const char* name = duk_get_lstring(ctx, 1, &length);
  std::string memberName(name, length);
  // Unlike reads, an assignment to a name the object lacks is always an error: there are no
  // synthesized fallbacks.
  const Member* member = FindCached(object, name, length);
  if (!member) ThrowNoMember(ctx, object, memberName);
  // Only the assigned value, at stack index 2, is converted.
  InvokeArguments value(ctx, 2, 1, memberName);
  WORD flags = DISPATCH_PROPERTYPUT;
  CallOutcome outcome = InvokeMember(object->dispatch, member->id, memberName, flags, value.data(), 1);
  // The retry uses put-by-reference only when the plain put reported the member missing and the
  // value is an object.
  if (outcome.hr == DISP_E_MEMBERNOTFOUND && value.data()->vt == VT_DISPATCH)  // a reference property
    outcome = InvokeMember(object->dispatch, member->id, memberName, DISPATCH_PROPERTYPUTREF, value.data(), 1);
  ResultGuard guard{&outcome.result};
  if (FAILED(outcome.hr)) ThrowCallFailure(ctx, outcome, memberName);
  // Returning true tells the Proxy the assignment succeeded.
  duk_push_true(ctx);
  return 1;
}

duk_ret_t TrapHas(duk_context* ctx) {  // (target, key)
  ScriptObject* object = LiveObject(ctx, TargetObject(ctx, 0));
  duk_size_t length = 0;
  // Symbols never match; a string hit also caches the member's id for later reads.
  const char* name = duk_is_symbol(ctx, 1) ? nullptr : duk_get_lstring(ctx, 1, &length);
  duk_push_boolean(ctx, name && FindCached(object, name, length) != nullptr);
  return 1;
}

duk_ret_t TrapRefuse(duk_context* ctx) {  // deleteProperty, defineProperty
  // Returning false makes deletes and property definitions on the proxy fail.
  duk_push_false(ctx);
  return 1;
}

// Runs when the proxy target is collected; kObjectKey being null means the object was already torn
// down.
duk_ret_t Finalize(duk_context* ctx) {  // (target)
  auto* object = TargetObject(ctx, 0);
  if (!object) return 0;
  duk_push_pointer(ctx, nullptr);
  // The pointer is cleared before anything else, so any later TargetObject on this target sees
  // null.
  duk_put_prop_string(ctx, 0, kObjectKey);
  object->Release();
  HostState* host = object->host;
  auto byProxy = host->byProxy.find(object->proxy);
  // The entry is erased only when it still names this object; an entry that now maps the same heap
  // pointer to a different object is left alone.
  if (byProxy != host->byProxy.end() && byProxy->second == object) host->byProxy.erase(byProxy);
  host->objects.erase(object);
  delete object;
  return 0;
}

// What reading each member means, from the object's type information; shared
// by the objects of one interface.
std::shared_ptr<const std::unordered_map<DISPID, MemberKind>> ShapeOf(HostState* host, ITypeInfo* info) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return nullptr;
  // Cache key: the interface GUID's 16 raw bytes. The counts are copied out before the attribute
  // block is released.
  std::string key(reinterpret_cast<const char*>(&attr->guid), sizeof(GUID));
  UINT funcs = attr->cFuncs, vars = attr->cVars;
  info->ReleaseTypeAttr(attr);
  auto cached = host->shapes.find(key);
  if (cached != host->shapes.end()) return cached->second;
  auto shape = std::make_shared<std::unordered_map<DISPID, MemberKind>>();
  for (UINT i = 0; i < funcs; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(info->GetFuncDesc(i, &desc))) continue;
    // Required parameters are the declared ones minus optional and [retval] ones. A getter with
    // only a retval gives 1 - 0 - 1 = 0, so it is a property; Item(index) with a retval gives 1,
    // so it is a method.
    int required = desc->cParams - desc->cParamsOpt;
    for (SHORT p = 0; p < desc->cParams; ++p)
      if (desc->lprgelemdescParam[p].paramdesc.wParamFlags & PARAMFLAG_FRETVAL) --required;
    MemberKind kind = MemberKind::kMethod;
    if (desc->invkind == INVOKE_PROPERTYGET && required <= 0) kind = MemberKind::kProperty;
    if (desc->invkind == INVOKE_FUNC || desc->invkind == INVOKE_PROPERTYGET) {
      // When a getter and a method share an id, a property verdict overwrites the first entry;
      // otherwise the first one stays.
      auto [at, inserted] = shape->emplace(desc->memid, kind);
      if (!inserted && kind == MemberKind::kProperty) at->second = kind;
    } else {
      shape->emplace(desc->memid, MemberKind::kProperty);  // only a put: reads are properties too
    }
    info->ReleaseFuncDesc(desc);
  }
  for (UINT i = 0; i < vars; ++i) {
    VARDESC* desc = nullptr;
    if (FAILED(info->GetVarDesc(i, &desc))) continue;
    (*shape)[desc->memid] = MemberKind::kProperty;
    info->ReleaseVarDesc(desc);
  }
  host->shapes.emplace(key, shape);
  return shape;
}

// Wraps a stored script function as IDispatch. Only DISPID_VALUE, invoked as a method or getter,
// runs it.
class FunctionDispatch final : public UntypedDispatch {
 public:
  // The count starts at 1, which is the reference handed to FunctionAsDispatch's caller.
  FunctionDispatch(std::shared_ptr<HostLink> link, unsigned id) : link_(std::move(link)), id_(id) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IDispatch)) return E_NOINTERFACE;
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    ULONG left = --count_;
    if (left == 0) {
      // On the last release, the stash entry is deleted so the script function can be collected.
      // This is skipped when the link no longer has a host.
      if (HostState* host = link_->host) {
        duk_push_heap_stash(host->ctx);
        duk_get_prop_string(host->ctx, -1, kFunctionsKey);
        duk_del_prop_index(host->ctx, -1, id_);
        duk_pop_2(host->ctx);
      }
      delete this;
    }
    return left;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    // There are no named members, so every requested id is set to DISPID_UNKNOWN.
    for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT*) override {
    // Initialized before any early return, so callers can always clear the result.
    if (result) VariantInit(result);
    if (member != DISPID_VALUE) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_MEMBERNOTFOUND;
    HostState* host = link_->host;
    if (!host || host->Stopping()) return E_UNEXPECTED;
    if (!host->OnItsThread()) return static_cast<HRESULT>(0x8001010E);  // RPC_E_WRONG_THREAD
    Call call{this, params, result, {}};
    duk_context* ctx = host->ctx;
    // The safe call catches script errors. It takes 0 values from the stack and leaves 1 in either
    // case, which is popped on both paths.
    if (duk_safe_call(ctx, RunCall, &call, 0, 1) == DUK_EXEC_SUCCESS) {
      duk_pop(ctx);
      return S_OK;
    }
    ErrorReport report = DescribeError(ctx, -1);
    duk_pop(ctx);
    // The script error's code is kept when it is a failure; otherwise E_FAIL. DISP_E_EXCEPTION
    // points the caller at the filled exception.
    SetException(exception, FAILED(report.code) ? report.code : E_FAIL, Wide(report.description));
    return DISP_E_EXCEPTION;
  }

 private:
  // Carries the call's inputs and output pointer through the void* that duk_safe_call passes to
  // RunCall.
  struct Call {
    FunctionDispatch* self;
    DISPPARAMS* params;
    VARIANT* result;
    VARIANT value;
  };
  static duk_ret_t RunCall(duk_context* ctx, void* data) {
    auto* call = static_cast<Call*>(data);
    duk_push_heap_stash(ctx);
    duk_get_prop_string(ctx, -1, kFunctionsKey);
    duk_get_prop_index(ctx, -1, call->self->id_);
    UINT count = call->params ? call->params->cArgs : 0;
    // rgvarg is last first, so i = 0 pushes rgvarg[count - 1], the first argument.
    for (UINT i = 0; i < count; ++i) PushVariant(ctx, call->params->rgvarg[count - 1 - i]);
    duk_call(ctx, static_cast<duk_idx_t>(count));
    // A result without an automation value throws here, inside the safe call, and so becomes
    // DISP_E_EXCEPTION.
    if (call->result) ToVariant(ctx, -1, call->result, "the function's result");
    return 1;
  }

  std::shared_ptr<HostLink> link_;
  unsigned id_;
  ULONG count_ = 1;
};

}  // namespace

void ScriptObject::Disconnect() {
  for (Connection& c : connections) {
    // Each connection point is unadvised and then released. Clearing the list afterwards makes a
    // second Disconnect do nothing.
    c.point->Unadvise(c.cookie);
    c.point->Release();
  }
  connections.clear();
}

void ScriptObject::Release() {
  Disconnect();
  if (dispatch) dispatch->Release();
  // A null dispatch is what LiveObject and ToVariant treat as "released".
  dispatch = nullptr;
}

// Must run before PushObject and FunctionAsDispatch, which read these two stash entries.
void InstallObjectMachinery(duk_context* ctx) {
  duk_push_heap_stash(ctx);
  duk_push_object(ctx);
  // Each trap's arity matches the arguments the Proxy passes to it.
  const duk_function_list_entry traps[] = {
      {"get", TrapGet, 3},           {"set", TrapSet, 4},
      {"has", TrapHas, 2},           {"deleteProperty", TrapRefuse, 2},
      {"defineProperty", TrapRefuse, 3}, {nullptr, nullptr, 0},
  };
  duk_put_function_list(ctx, -1, traps);
  duk_put_prop_string(ctx, -2, kHandlerKey);
  duk_push_object(ctx);
  duk_put_prop_string(ctx, -2, kFunctionsKey);
  duk_pop(ctx);
}

void PushObject(duk_context* ctx, IDispatch* dispatch) {
  HostState* host = Host(ctx);
  // The ScriptObject holds its own reference to the dispatch, taken on the next line; the caller
  // keeps its own reference.
  auto* object = new ScriptObject{host, dispatch, {}, nullptr, {}, {}};
  dispatch->AddRef();
  host->objects.insert(object);
  UINT count = 0;
  ITypeInfo* info = nullptr;
  // Type information is optional. Without it, typeName is empty, shape is null and every member
  // starts as kUnknown.
  if (SUCCEEDED(dispatch->GetTypeInfoCount(&count)) && count > 0 &&
      SUCCEEDED(dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info)) && info) {
    object->typeName = TypeName(info);
    object->shape = ShapeOf(host, info);
    info->Release();
  }
  // A plain target carries the native pointer and the finalizer; the proxy that wraps it is what
  // the script sees.
  duk_push_object(ctx);  // the target
  duk_push_pointer(ctx, object);
  duk_put_prop_string(ctx, -2, kObjectKey);
  duk_push_c_function(ctx, Finalize, 1);
  // The finalizer sits on the target. Method functions reference the target through kTargetKey, so
  // the object outlives any method taken from it.
  duk_set_finalizer(ctx, -2);
  object->target = duk_get_heapptr(ctx, -1);
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, kHandlerKey);
  // Drops the stash, leaving the target and the handler in the order duk_push_proxy expects.
  duk_remove(ctx, -2);
  duk_push_proxy(ctx, 0);
  object->proxy = duk_get_heapptr(ctx, -1);
  // Lets ObjectAt recognize this proxy when the script passes it back. Each push creates a new
  // proxy, even for an IDispatch already wrapped.
  host->byProxy[object->proxy] = object;
}

ScriptObject* ObjectAt(duk_context* ctx, duk_idx_t idx) {
  // Non-objects, and objects not created by PushObject, give null.
  if (!duk_is_object(ctx, idx)) return nullptr;
  HostState* host = Host(ctx);
  auto found = host->byProxy.find(duk_get_heapptr(ctx, idx));
  return found == host->byProxy.end() ? nullptr : found->second;
}

IDispatch* FunctionAsDispatch(duk_context* ctx, duk_idx_t idx) {
  HostState* host = Host(ctx);
  idx = duk_normalize_index(ctx, idx);
  // Each call stores the function again under a new id, even for a function already stored.
  unsigned id = host->nextFunctionId++;
  duk_push_heap_stash(ctx);
  duk_get_prop_string(ctx, -1, kFunctionsKey);
  duk_dup(ctx, idx);
  duk_put_prop_index(ctx, -2, id);
  duk_pop_2(ctx);
  // The caller receives the wrapper's single reference and owns it.
  return new FunctionDispatch(host->link, id);
}

namespace {

duk_ret_t ActiveXObject(duk_context* ctx) {
  ThrowIfStopping(ctx);
  if (!duk_is_string(ctx, 0))
    ThrowAutomationError(ctx, DISP_E_TYPEMISMATCH, "ActiveXObject: the program identifier must be a string");
  // Utf8Of coerces the value to text and converts it; CreateObjectByProgId fills `error` on
  // failure.
  std::string progId = Utf8Of(ctx, 0), error;
  IDispatch* dispatch = nullptr;
  HRESULT hr = CreateObjectByProgId(progId, &dispatch, &error);
  if (FAILED(hr)) ThrowAutomationError(ctx, hr, "ActiveXObject: " + error);
  PushObject(ctx, dispatch);
  // PushObject took its own reference, so the creation reference is dropped here.
  dispatch->Release();
  return 1;
}

}  // namespace

void DefineActiveXObject(duk_context* ctx) {
  duk_push_c_function(ctx, ActiveXObject, 1);
  duk_put_global_string(ctx, "ActiveXObject");
}

}  // namespace quibhost::script
