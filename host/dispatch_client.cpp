// Late-bound calls through IDispatch.
#include "dispatch_client.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "hresult_names.h"
#include "platform/activation.h"
#include "wide.h"

namespace quibhost {

VARIANT ParseArgument(const std::string& text) {
  VARIANT v{};
  VariantInit(&v);
  if (!text.empty()) {
    // errno is reset because strtoll sets it only on a range error and leaves any earlier value in
    // place.
    errno = 0;
    char* end = nullptr;
    long long whole = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be consumed and must fit 32 bits: "12" becomes VT_I4 12, "3000000000"
    // falls through to VT_R8 3e9, and "12abc" becomes a string.
    if (errno == 0 && *end == 0 && whole >= INT32_MIN && whole <= INT32_MAX) {
      v.vt = VT_I4;
      v.lVal = static_cast<LONG>(whole);
      return v;
    }
    errno = 0;
    double real = std::strtod(text.c_str(), &end);
    // The digit check keeps text such as "inf" or "nan", which strtod accepts, as strings.
    if (errno == 0 && *end == 0 && text.find_first_of("0123456789") != std::string::npos) {
      v.vt = VT_R8;
      v.dblVal = real;
      return v;
    }
  }
  std::u16string wide = Wide(text);
  v.vt = VT_BSTR;
  // The variant owns this BSTR; ClearArguments frees it through VariantClear. Empty text also
  // reaches this line and yields an empty BSTR.
  v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return v;
}

void ClearArguments(std::vector<VARIANT>& args) {
  // VariantClear frees any owned string and leaves the variant VT_EMPTY.
  for (VARIANT& v : args) VariantClear(&v);
}

HRESULT CreateObjectByProgId(const std::string& progId, IDispatch** out, std::string* error) {
  *out = nullptr;
  CLSID clsid{};
  // The program identifier is looked up in the registry; a failure here means the name is not
  // registered.
  HRESULT hr = CLSIDFromProgID(Wide(progId).c_str(), &clsid);
  if (FAILED(hr)) {
    if (error) *error = "'" + progId + "' names no registered class (" + HresultWords(hr) + ")";
    return hr;
  }
  // Only in-process servers are asked for, and only through IDispatch.
  hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(out));
  if (FAILED(hr) && error) *error = "cannot create " + progId + " (" + HresultWords(hr) + ")";
  return hr;
}

HRESULT FindMember(IDispatch* object, const std::string& member, DISPID* id, std::string* error) {
  std::u16string name = Wide(member);
  // GetIDsOfNames takes an array of names. Passing one name asks for the member's id alone, with
  // no named parameters; `name` must outlive the call.
  LPOLESTR names[] = {name.data()};
  *id = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, id);
  if (FAILED(hr) && error) *error = "no member named '" + member + "': " + DescribeHresult(hr);
  return hr;
}

CallOutcome InvokeMember(IDispatch* object, DISPID id, const std::string& member, WORD flags, VARIANT* reversed,
                         UINT count) {
  CallOutcome outcome;
  VariantInit(&outcome.result);
  // putId must have an address, because DISPPARAMS points at its named-argument ids.
  DISPID putId = DISPID_PROPERTYPUT;
  bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  // For a put, the value, which comes first in the reversed array, becomes the one named argument,
  // DISPID_PROPERTYPUT.
  DISPPARAMS params{count ? reversed : nullptr, put ? &putId : nullptr, count, put ? 1u : 0u};
  EXCEPINFO exception{};
  UINT argError = 0;
  // Puts pass no result variant, so outcome.result stays VT_EMPTY.
  outcome.hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, put ? nullptr : &outcome.result,
                              &exception, &argError);
  if (FAILED(outcome.hr)) {
    // Deferred fill-in must run before the record's scode and description are read.
    if (outcome.hr == DISP_E_EXCEPTION && exception.pfnDeferredFillIn) exception.pfnDeferredFillIn(&exception);
    outcome.error = member + " failed: " + DescribeHresult(outcome.hr);
    if (outcome.hr == DISP_E_EXCEPTION) {
      // A zero scode with a nonzero wCode is reported as E_FAIL, so the failure is not lost.
      outcome.scode = exception.scode ? exception.scode : (exception.wCode ? E_FAIL : S_OK);
      if (exception.bstrDescription)
        outcome.description = Narrow(exception.bstrDescription, SysStringLen(exception.bstrDescription));
      if (outcome.scode) outcome.error += "; the member returned " + DescribeHresult(outcome.scode);
      if (!outcome.description.empty()) outcome.error += ": " + outcome.description;
    }
    // argError indexes the reversed array, so it is mapped back to the script's order: with 3
    // arguments, argError 0 means argument 3.
    if ((outcome.hr == DISP_E_TYPEMISMATCH || outcome.hr == DISP_E_OVERFLOW) && argError < count) {
      outcome.argument = count - argError;
      outcome.error += " at argument " + std::to_string(outcome.argument);
    }
  }
  // These are freed on success too; SysFreeString ignores null.
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return outcome;
}

CallOutcome CallMember(IDispatch* object, const std::string& member, std::vector<VARIANT>& args) {
  CallOutcome outcome;
  DISPID id = DISPID_UNKNOWN;
  outcome.hr = FindMember(object, member, &id, &outcome.error);
  if (FAILED(outcome.hr)) return outcome;
  // This copies the VARIANT structs bitwise, so the strings stay owned by args, which the caller
  // frees with ClearArguments.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  // Both flags are passed so a property read by name works like a method call.
  return InvokeMember(object, id, member, DISPATCH_METHOD | DISPATCH_PROPERTYGET, reversed.data(),
                      static_cast<UINT>(reversed.size()));
}

std::string FormatVariant(const VARIANT& value) {
  switch (value.vt) {
    case VT_EMPTY: return "(nothing)";
    case VT_NULL: return "Null";
    case VT_I2: return std::to_string(value.iVal);
    case VT_I4: case VT_INT: return std::to_string(value.lVal);
    case VT_UI4: return std::to_string(value.ulVal);
    case VT_R4: return std::to_string(value.fltVal);
    case VT_R8: {
      char text[32];
      // %g keeps at most 6 significant digits: 3e9 prints as "3e+09".
      std::snprintf(text, sizeof text, "%g", value.dblVal);
      return text;
    }
    // Any nonzero boolVal prints True, not only VARIANT_TRUE.
    case VT_BOOL: return value.boolVal ? "True" : "False";
    case VT_BSTR: return "\"" + Narrow(value.bstrVal, SysStringLen(value.bstrVal)) + "\"";
    case VT_ERROR: return "Error " + DescribeHresult(value.scode);
    case VT_DISPATCH: return "(object)";
    case VT_UNKNOWN: return "(object)";
    default: return "(variant of type " + std::to_string(value.vt) + ")";
  }
}

namespace {

// True when the coclass lists `iid` among its interfaces; its default source in *source.
bool CoclassImplements(ITypeInfo* coclass, const IID& iid, ITypeInfo** source) {
  TYPEATTR* attr = nullptr;
  if (FAILED(coclass->GetTypeAttr(&attr))) return false;
  UINT count = attr->cImplTypes;
  // attr is released before the loop because the loop reuses the variable for each referenced
  // type.
  coclass->ReleaseTypeAttr(attr);
  bool implements = false;
  ITypeInfo* found = nullptr;
  for (UINT i = 0; i < count; ++i) {
    INT flags = 0;
    HREFTYPE ref = 0;
    ITypeInfo* other = nullptr;
    if (FAILED(coclass->GetImplTypeFlags(i, &flags)) || FAILED(coclass->GetRefTypeOfImplType(i, &ref)) ||
        FAILED(coclass->GetRefTypeInfo(ref, &other)) || !other)
      continue;
    if (flags & IMPLTYPEFLAG_FSOURCE) {
      // The first default, non-restricted source is kept with its reference held, so it skips the
      // Release below; other sources are released.
      if ((flags & IMPLTYPEFLAG_FDEFAULT) && !(flags & IMPLTYPEFLAG_FRESTRICTED) && !found) {
        found = other;
        continue;
      }
    } else if (SUCCEEDED(other->GetTypeAttr(&attr))) {
      // Non-source interfaces are compared with the object's interface id.
      implements = implements || IsEqualGUID(attr->guid, iid);
      other->ReleaseTypeAttr(attr);
    }
    other->Release();
  }
  // The source is handed over only when the coclass also implements the interface; otherwise its
  // reference is dropped.
  if (implements && found) {
    *source = found;
    return true;
  }
  if (found) found->Release();
  return false;
}

}  // namespace

// Reads the object's first type description for its interface id and containing library, then
// scans that library's coclasses for one listing the interface.
HRESULT FindDefaultSource(IDispatch* object, ITypeInfo** source) {
  *source = nullptr;
  UINT count = 0;
  ITypeInfo* info = nullptr;
  HRESULT hr = object->GetTypeInfoCount(&count);
  // An object with no type information reports TYPE_E_ELEMENTNOTFOUND instead of a success code.
  if (FAILED(hr) || count == 0) return FAILED(hr) ? hr : TYPE_E_ELEMENTNOTFOUND;
  hr = object->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info);
  if (FAILED(hr) || !info) return FAILED(hr) ? hr : TYPE_E_ELEMENTNOTFOUND;
  TYPEATTR* attr = nullptr;
  IID iid{};
  ITypeLib* lib = nullptr;
  UINT index = 0;
  if (SUCCEEDED(hr = info->GetTypeAttr(&attr))) {
    iid = attr->guid;
    info->ReleaseTypeAttr(attr);
    hr = info->GetContainingTypeLib(&lib, &index);
  }
  info->Release();
  if (FAILED(hr)) return hr;
  hr = TYPE_E_ELEMENTNOTFOUND;
  // The scan stops at the first match, so *source is set at most once and no reference is leaked.
  for (UINT i = 0, n = lib->GetTypeInfoCount(); i < n && FAILED(hr); ++i) {
    TYPEKIND kind{};
    ITypeInfo* coclass = nullptr;
    if (FAILED(lib->GetTypeInfoType(i, &kind)) || kind != TKIND_COCLASS || FAILED(lib->GetTypeInfo(i, &coclass)))
      continue;
    if (CoclassImplements(coclass, iid, source)) hr = S_OK;
    coclass->Release();
  }
  lib->Release();
  return hr;
}

std::string TypeName(ITypeInfo* info) {
  BSTR name = nullptr;
  // MEMBERID_NIL asks for the type's own name rather than a member's name.
  if (FAILED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)) || !name) return {};
  std::string text = Narrow(name, SysStringLen(name));
  SysFreeString(name);
  return text;
}

}  // namespace quibhost
