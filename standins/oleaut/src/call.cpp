// The call engine (call.h): the libffi types of the automation types, the
// argument placing and conversion, the call and its result.
#include "call.h"

#include <cstring>

namespace oleaut {
namespace {

constexpr UINT kMax = tlbformat::kMaxParams;

// VARIANT passed by value, as libffi sees it.
ffi_type* g_variantElements[] = {&ffi_type_uint16, &ffi_type_uint16, &ffi_type_uint16, &ffi_type_uint16,
                                 &ffi_type_pointer, &ffi_type_pointer, nullptr};
ffi_type g_variantType = {0, 0, FFI_TYPE_STRUCT, g_variantElements};
static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*));

ffi_type* FfiTypeOf(VARTYPE vt, std::uint16_t depth) {
  if (depth > 0) return &ffi_type_pointer;
  switch (vt) {
    case VT_I1: return &ffi_type_sint8;
    case VT_UI1: return &ffi_type_uint8;
    case VT_I2: case VT_BOOL: return &ffi_type_sint16;
    case VT_UI2: return &ffi_type_uint16;
    case VT_I4: case VT_INT: case VT_ERROR: case VT_HRESULT: return &ffi_type_sint32;
    case VT_UI4: case VT_UINT: return &ffi_type_uint32;
    case VT_R4: return &ffi_type_float;
    case VT_R8: return &ffi_type_double;
    case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: return &ffi_type_pointer;
    case VT_VARIANT: return &g_variantType;
    case VT_VOID: return &ffi_type_void;
    default: return nullptr;
  }
}

// The index in rgvarg of each parameter's argument: positional arguments
// from the end of rgvarg, named ones where their ids say.
HRESULT PlaceArguments(const FuncEntry& f, const DISPPARAMS& params, UINT (&at)[kMax], UINT* argError) {
  const UINT cArgs = params.cArgs, cNamed = params.cNamedArgs;
  if (cNamed == 0) {
    for (UINT p = 0; p < f.callerArgs; ++p) at[p] = cArgs - 1 - p;
    return S_OK;
  }
  int source[kMax];
  for (UINT p = 0; p < f.callerArgs; ++p) source[p] = -1;
  const bool isPut = (f.desc.invkind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF)) != 0;
  for (UINT i = 0; i < cNamed; ++i) {
    DISPID n = params.rgdispidNamedArgs[i];
    if (n == DISPID_PROPERTYPUT && isPut) n = static_cast<DISPID>(f.callerArgs) - 1;
    if (n < 0 || static_cast<UINT>(n) >= f.callerArgs || source[n] != -1) {
      if (argError) *argError = i;
      return DISP_E_PARAMNOTFOUND;
    }
    source[n] = static_cast<int>(i);
  }
  for (UINT k = 0, positional = cArgs - cNamed; k < positional; ++k) {
    if (source[k] != -1) {
      if (argError) *argError = cArgs - 1 - k;
      return DISP_E_PARAMNOTFOUND;
    }
    source[k] = static_cast<int>(cArgs - 1 - k);
  }
  for (UINT p = 0; p < f.callerArgs; ++p) at[p] = static_cast<UINT>(source[p]);
  return S_OK;
}

// The argument values of one call as libffi takes them, with the converted
// copies they need, which it frees.
class CallFrame {
 public:
  explicit CallFrame(void** instance) {
    values_[0] = instance;
    retval.vt = VT_EMPTY;
    retval.wReserved1 = retval.wReserved2 = retval.wReserved3 = 0;
    retval.record.pvRecord = retval.record.pRecInfo = nullptr;
  }
  ~CallFrame() { ClearConverted(); }
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

  // Parameter p from arg: by reference for out parameters, as it is when its
  // type matches, else converted.
  HRESULT Pass(UINT p, const TYPEDESC& t, VARIANT* arg) {
    if (t.vt == VT_PTR) {
      // Out parameters take a by-reference argument of exactly the pointed-to type.
      if (arg->vt != (VT_BYREF | t.lptdesc->vt) || !arg->byref) return DISP_E_TYPEMISMATCH;
      pointers_[p] = arg->byref;
      values_[p + 1] = &pointers_[p];
    } else if (t.vt == VT_VARIANT) {
      values_[p + 1] = arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal ? arg->pvarVal : arg;
    } else if (arg->vt == t.vt) {
      values_[p + 1] = &arg->lVal;
    } else if (arg->vt == (VT_BYREF | t.vt) && arg->byref) {
      values_[p + 1] = arg->byref;
    } else {
      VariantInit(&coerced_[p]);
      HRESULT hr = VariantChangeType(&coerced_[p], arg, 0, t.vt);
      if (FAILED(hr)) return hr;
      converted_[convertedCount_++] = p;
      values_[p + 1] = &coerced_[p].lVal;
    }
    return S_OK;
  }

  // The return value parameter p, written into retval.
  void PassRetval(UINT p, const TYPEDESC& t) {
    const VARTYPE pointed = t.lptdesc->vt;
    retval.vt = pointed == VT_PTR || pointed == VT_VARIANT ? VARTYPE{VT_EMPTY} : pointed;
    pointers_[p] = pointed == VT_VARIANT ? static_cast<void*>(&retval) : &retval.lVal;
    values_[p + 1] = &pointers_[p];
  }

  void ClearConverted() {
    for (UINT i = 0; i < convertedCount_; ++i) VariantClear(&coerced_[converted_[i]]);
    convertedCount_ = 0;
  }

  void** Values() { return values_; }

  VARIANT retval;

 private:
  VARIANT coerced_[kMax];  // converted arguments; only those listed in converted_ hold values
  UINT converted_[kMax];
  UINT convertedCount_ = 0;
  void* pointers_[kMax + 1];
  void* values_[kMax + 1];
};

union Returned {
  ffi_arg word;
  double real;
  float single;
  std::uint64_t wide;
};

// A failed HRESULT becomes DISP_E_EXCEPTION with its code in exception;
// another return type becomes the result.
HRESULT TakeReturn(const FuncEntry& f, const Returned& returned, VARIANT& retval, EXCEPINFO* exception) {
  const VARTYPE rvt = f.desc.elemdescFunc.tdesc.vt;
  if (rvt == VT_HRESULT) {
    auto hr = static_cast<HRESULT>(static_cast<std::uint32_t>(returned.word));
    if (FAILED(hr)) {
      if (f.hasRetval) VariantClear(&retval);
      if (exception) {
        std::memset(exception, 0, sizeof *exception);
        exception->scode = hr;
      }
      return DISP_E_EXCEPTION;
    }
  } else if (rvt != VT_VOID && !f.hasRetval) {
    retval.vt = rvt;
    if (rvt == VT_R8) retval.dblVal = returned.real;
    else if (rvt == VT_R4) retval.fltVal = returned.single;
    else if (rvt == VT_BSTR || rvt == VT_DISPATCH || rvt == VT_UNKNOWN)
      retval.byref = reinterpret_cast<void*>(static_cast<std::uintptr_t>(returned.word));
    else
      retval.lVal = static_cast<LONG>(returned.word);
  }
  return S_OK;
}

}  // namespace

void PrepareCall(FuncEntry& f) {
  const RawFunc& raw = *f.raw;
  if (raw.funcKind == FUNC_DISPATCH) return;
  f.argTypes[0] = &ffi_type_pointer;  // the instance
  for (std::size_t i = 0; i < raw.params.size(); ++i) {
    f.argTypes[i + 1] = FfiTypeOf(raw.params[i].vt, raw.params[i].depth);
    if (!f.argTypes[i + 1] || f.argTypes[i + 1] == &ffi_type_void) return;
  }
  ffi_type* ret = FfiTypeOf(raw.returnVt, raw.returnDepth);
  if (!ret) return;
  // Operations of an interface use the platform's default convention.
  f.callable = ffi_prep_cif(&f.cif, FFI_DEFAULT_ABI, static_cast<unsigned>(raw.params.size() + 1), ret,
                            f.argTypes) == FFI_OK;
}

HRESULT CallFunction(const FuncEntry& f, void* instance, DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception,
                     UINT* argError) {
  if (!f.callable) return f.desc.funckind == FUNC_DISPATCH ? DISP_E_MEMBERNOTFOUND : DISP_E_BADVARTYPE;
  const UINT cArgs = params.cArgs, cNamed = params.cNamedArgs;
  if (cNamed > cArgs || (cArgs && !params.rgvarg) || (cNamed && !params.rgdispidNamedArgs)) return E_INVALIDARG;
  if (cArgs != f.callerArgs) return DISP_E_BADPARAMCOUNT;

  UINT at[kMax];
  HRESULT hr = PlaceArguments(f, params, at, argError);
  if (FAILED(hr)) return hr;
  CallFrame frame(&instance);
  for (UINT p = 0; p < f.callerArgs; ++p) {
    hr = frame.Pass(p, f.elems[p].tdesc, &params.rgvarg[at[p]]);
    if (FAILED(hr)) {
      if (argError) *argError = at[p];
      return hr;
    }
  }
  if (f.hasRetval) frame.PassRetval(f.callerArgs, f.elems[f.callerArgs].tdesc);

  void** table = *static_cast<void***>(instance);
  Returned returned{};
  ffi_call(const_cast<ffi_cif*>(&f.cif), reinterpret_cast<void (*)()>(table[f.raw->slot]), &returned, frame.Values());
  frame.ClearConverted();

  hr = TakeReturn(f, returned, frame.retval, exception);
  if (FAILED(hr)) return hr;
  if (result) {
    *result = frame.retval;
    if (frame.retval.vt == VT_EMPTY) VariantInit(result);
  } else if (frame.retval.vt != VT_EMPTY) {
    VariantClear(&frame.retval);
  }
  return S_OK;
}

}  // namespace oleaut
