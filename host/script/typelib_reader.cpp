// WScript.LoadTypeLib: a type library as plain script data, for scripts that
// list what a library offers.
#include <cstdio>

#include "dispatch_client.h"
#include "hresult_names.h"
#include "script_internal.h"
#include "wide.h"

namespace quibhost::script {

namespace {

std::string GuidText(const GUID& g) {
  char text[40];
  // Registry form with braces: 38 characters plus the terminator fit in 40.
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(g.Data1),
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

const char* KindName(TYPEKIND kind) {
  switch (kind) {
    case TKIND_ENUM: return "enum";
    case TKIND_RECORD: return "struct";
    case TKIND_MODULE: return "module";
    case TKIND_INTERFACE: return "interface";
    case TKIND_DISPATCH: return "dispinterface";
    case TKIND_COCLASS: return "coclass";
    case TKIND_ALIAS: return "typedef";
    case TKIND_UNION: return "union";
  }
  return "unknown";
}

const char* InvokeKindName(INVOKEKIND kind) {
  switch (kind) {
    case INVOKE_PROPERTYGET: return "propget";
    case INVOKE_PROPERTYPUT: return "propput";
    case INVOKE_PROPERTYPUTREF: return "propputref";
    // INVOKE_FUNC, and any value not listed, reads as "method".
    default: return "method";
  }
}

void PutText(duk_context* ctx, const char* key, BSTR text) {
  // A null BSTR is stored as an empty string; the value goes into the object just below the top of
  // the stack.
  if (text)
    PushWideString(ctx, text, SysStringLen(text));
  else
    duk_push_string(ctx, "");
  duk_put_prop_string(ctx, -2, key);
}

// Pushes [{name, id, kind, params, doc}] for the type's functions.
void PushMembers(duk_context* ctx, ITypeInfo* info, UINT funcs) {
  duk_push_array(ctx);
  duk_uarridx_t at = 0;
  for (UINT i = 0; i < funcs; ++i) {
    FUNCDESC* desc = nullptr;
    if (FAILED(info->GetFuncDesc(i, &desc))) continue;
    // Room for the member name plus up to 32 parameter names; names beyond that are not fetched.
    BSTR names[33] = {};
    UINT got = 0;
    // The HRESULT is not checked: on failure `got` stays 0 and the name becomes an empty string.
    info->GetNames(desc->memid, names, 33, &got);
    BSTR doc = nullptr;
    info->GetDocumentation(desc->memid, nullptr, &doc, nullptr, nullptr);
    duk_push_object(ctx);
    PutText(ctx, "name", got ? names[0] : nullptr);
    duk_push_int(ctx, desc->memid);
    duk_put_prop_string(ctx, -2, "id");
    duk_push_string(ctx, InvokeKindName(desc->invkind));
    duk_put_prop_string(ctx, -2, "kind");
    duk_push_array(ctx);
    duk_uarridx_t p = 0;
    for (SHORT k = 0; k < desc->cParams; ++k) {
      // [retval] parameters are skipped, so "params" lists only what a caller passes, packed
      // densely by p.
      if (desc->lprgelemdescParam[k].paramdesc.wParamFlags & PARAMFLAG_FRETVAL) continue;
      // names[0] is the member's own name, so parameter k is at k + 1. A missing name falls back
      // to "arg" plus k, as in "arg0".
      UINT slot = static_cast<UINT>(k) + 1;
      if (slot < got && names[slot])
        PushWideString(ctx, names[slot], SysStringLen(names[slot]));
      else
        duk_push_sprintf(ctx, "arg%d", k);
      duk_put_prop_index(ctx, -2, p++);
    }
    duk_put_prop_string(ctx, -2, "params");
    PutText(ctx, "doc", doc);
    duk_put_prop_index(ctx, -2, at++);
    // Only the `got` names that GetNames filled are freed.
    for (UINT n = 0; n < got; ++n) SysFreeString(names[n]);
    SysFreeString(doc);
    info->ReleaseFuncDesc(desc);
  }
}

// Pushes [{name, source, default}] for a coclass's interfaces.
void PushInterfaces(duk_context* ctx, ITypeInfo* info, UINT count) {
  duk_push_array(ctx);
  for (UINT i = 0; i < count; ++i) {
    INT flags = 0;
    HREFTYPE ref = 0;
    ITypeInfo* other = nullptr;
    duk_push_object(ctx);
    // "name" is omitted when any of the three lookups fails; "source" and "default" are still
    // written from `flags`.
    if (SUCCEEDED(info->GetImplTypeFlags(i, &flags)) && SUCCEEDED(info->GetRefTypeOfImplType(i, &ref)) &&
        SUCCEEDED(info->GetRefTypeInfo(ref, &other)) && other) {
      std::string name = TypeName(other);
      duk_push_lstring(ctx, name.data(), name.size());
      duk_put_prop_string(ctx, -2, "name");
      other->Release();
    }
    duk_push_boolean(ctx, (flags & IMPLTYPEFLAG_FSOURCE) != 0);
    duk_put_prop_string(ctx, -2, "source");
    duk_push_boolean(ctx, (flags & IMPLTYPEFLAG_FDEFAULT) != 0);
    duk_put_prop_string(ctx, -2, "default");
    duk_put_prop_index(ctx, -2, i);
  }
}

}  // namespace

void PushTypeLibDescription(duk_context* ctx, const std::string& file) {
  ITypeLib* lib = nullptr;
  HRESULT hr = LoadTypeLib(reinterpret_cast<LPCWSTR>(Wide(file).c_str()), &lib);
  // A success code with no library pointer is reported as E_FAIL.
  if (FAILED(hr) || !lib)
    ThrowAutomationError(ctx, FAILED(hr) ? hr : E_FAIL,
                         "WScript.LoadTypeLib: cannot load a type library from '" + file + "' (" + HresultWords(hr) + ")");
  duk_push_object(ctx);
  BSTR name = nullptr, doc = nullptr;
  // Index -1 asks for the library's own name and documentation rather than a type's.
  lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  PutText(ctx, "name", name);
  PutText(ctx, "doc", doc);
  SysFreeString(name);
  SysFreeString(doc);
  TLIBATTR* libAttr = nullptr;
  if (SUCCEEDED(lib->GetLibAttr(&libAttr))) {
    std::string guid = GuidText(libAttr->guid);
    duk_push_string(ctx, guid.c_str());
    duk_put_prop_string(ctx, -2, "guid");
    // For example "1.0".
    duk_push_sprintf(ctx, "%u.%u", libAttr->wMajorVerNum, libAttr->wMinorVerNum);
    duk_put_prop_string(ctx, -2, "version");
    lib->ReleaseTLibAttr(libAttr);
  }
  duk_push_array(ctx);
  for (UINT i = 0, n = lib->GetTypeInfoCount(); i < n; ++i) {
    ITypeInfo* info = nullptr;
    TYPEATTR* attr = nullptr;
    // A type whose info or attributes cannot be read is skipped. Because it is stored at its
    // library index i, that index is left empty in "types".
    if (FAILED(lib->GetTypeInfo(i, &info)) || !info) continue;
    if (FAILED(info->GetTypeAttr(&attr))) {
      info->Release();
      continue;
    }
    duk_push_object(ctx);
    BSTR typeName = nullptr, typeDoc = nullptr;
    lib->GetDocumentation(static_cast<INT>(i), &typeName, &typeDoc, nullptr, nullptr);
    PutText(ctx, "name", typeName);
    PutText(ctx, "doc", typeDoc);
    SysFreeString(typeName);
    SysFreeString(typeDoc);
    duk_push_string(ctx, KindName(attr->typekind));
    duk_put_prop_string(ctx, -2, "kind");
    std::string guid = GuidText(attr->guid);
    duk_push_string(ctx, guid.c_str());
    duk_put_prop_string(ctx, -2, "guid");
    // Only functions are listed; variables and enum constants do not appear under "members".
    PushMembers(ctx, info, attr->cFuncs);
    duk_put_prop_string(ctx, -2, "members");
    // Only coclasses get an "interfaces" list.
    if (attr->typekind == TKIND_COCLASS) {
      PushInterfaces(ctx, info, attr->cImplTypes);
      duk_put_prop_string(ctx, -2, "interfaces");
    }
    info->ReleaseTypeAttr(attr);
    info->Release();
    duk_put_prop_index(ctx, -2, i);
  }
  duk_put_prop_string(ctx, -2, "types");
  lib->Release();
}

}  // namespace quibhost::script
