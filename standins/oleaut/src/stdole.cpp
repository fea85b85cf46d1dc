// The built-in standard library (stdole2.tlb): IUnknown and IDispatch, which
// compiled libraries import, as a library that is never freed.
#include "typelib.h"

namespace oleaut {
namespace {

// Lowercases only ASCII A to Z.
char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

// Builds the library records directly instead of decoding them; every name and string is an index
// into the two tables.
RawLibrary StandardContent() {
  RawLibrary lib;
  lib.guid = LIBID_stdole;
  lib.major = 2;
  lib.minor = 0;
  lib.names = {u"stdole",  u"IUnknown", u"QueryInterface", u"riid", u"ppvObj", u"AddRef", u"Release",
               u"IDispatch", u"GetTypeInfoCount", u"pctinfo", u"GetTypeInfo", u"itinfo", u"lcid", u"pptinfo",
               u"GetIDsOfNames", u"rgszNames", u"cNames", u"rgdispid", u"Invoke", u"dispidMember",
               u"wFlags", u"pdispparams", u"pvarResult", u"pexcepinfo", u"puArgErr"};
  lib.strings = {u"OLE Automation"};
  lib.help = 0;
  // Linear search that returns kNone for a name missing from the table.
  auto name = [&](const char16_t* n) {
    for (std::uint32_t i = 0; i < lib.names.size(); ++i)
      if (lib.names[i] == n) return i;
    return tlbformat::kNone;
  };
  // Every member here has no help string, help context 0, the restricted flag and a return at
  // depth 0.
  auto func = [&](MEMBERID id, const char16_t* n, std::uint16_t slot, VARTYPE ret,
                  std::vector<RawParam> params) {
    return RawFunc{id, name(n), tlbformat::kNone, 0, INVOKE_FUNC, FUNC_PUREVIRTUAL, CC_STDCALL,
                   FUNCFLAG_FRESTRICTED, slot, ret, 0, std::move(params)};
  };
  constexpr USHORT in = PARAMFLAG_FIN, out = PARAMFLAG_FOUT;
  // IUnknown has 3 slots (0 to 2) and no base.
  RawType unknown{name(u"IUnknown"), tlbformat::kNone, IID_IUnknown, TKIND_INTERFACE, TYPEFLAG_FHIDDEN, 0, 0, 0, 3,
                  {}, {}};
  unknown.funcs.push_back(func(0x60000000, u"QueryInterface", 0, VT_HRESULT,
                               {{name(u"riid"), in, VT_VOID, 1}, {name(u"ppvObj"), out, VT_VOID, 2}}));
  unknown.funcs.push_back(func(0x60000001, u"AddRef", 1, VT_UI4, {}));
  unknown.funcs.push_back(func(0x60000002, u"Release", 2, VT_UI4, {}));
  // The impl {0, 0} makes local type 0 the base, so IUnknown must be pushed first. IDispatch's 7
  // slots include the 3 it inherits.
  RawType dispatch{name(u"IDispatch"), tlbformat::kNone, IID_IDispatch, TKIND_INTERFACE, 0, 0, 0, 0, 7, {}, {{0, 0}}};
  dispatch.funcs.push_back(func(0x60010000, u"GetTypeInfoCount", 3, VT_HRESULT, {{name(u"pctinfo"), out, VT_UINT, 1}}));
  dispatch.funcs.push_back(func(0x60010001, u"GetTypeInfo", 4, VT_HRESULT,
                                {{name(u"itinfo"), in, VT_UINT, 0}, {name(u"lcid"), in, VT_UI4, 0},
                                 {name(u"pptinfo"), out, VT_VOID, 2}}));
  dispatch.funcs.push_back(func(0x60010002, u"GetIDsOfNames", 5, VT_HRESULT,
                                {{name(u"riid"), in, VT_VOID, 1}, {name(u"rgszNames"), in, VT_I1, 2},
                                 {name(u"cNames"), in, VT_UINT, 0}, {name(u"lcid"), in, VT_UI4, 0},
                                 {name(u"rgdispid"), out, VT_I4, 1}}));
  dispatch.funcs.push_back(func(0x60010003, u"Invoke", 6, VT_HRESULT,
                                {{name(u"dispidMember"), in, VT_I4, 0}, {name(u"riid"), in, VT_VOID, 1},
                                 {name(u"lcid"), in, VT_UI4, 0}, {name(u"wFlags"), in, VT_UI2, 0},
                                 {name(u"pdispparams"), in, VT_VOID, 1}, {name(u"pvarResult"), out, VT_VARIANT, 1},
                                 {name(u"pexcepinfo"), out, VT_VOID, 1}, {name(u"puArgErr"), out, VT_UINT, 1}}));
  lib.types.push_back(std::move(unknown));
  lib.types.push_back(std::move(dispatch));
  return lib;
}

}  // namespace

ITypeLib* StandardLibrary() {
  // The function-local static is built on first use, with initialization the language makes
  // thread-safe, and is never released.
  static ITypeLib* lib = CreatePermanentTypeLib(StandardContent());
  return lib;
}

bool IsStandardLibraryPath(LPCWSTR path) {
  static const char16_t kName[] = u"stdole2.tlb";
  std::size_t n = 0;
  while (path[n]) ++n;
  // k is 11, the name's length without its terminator.
  constexpr std::size_t k = sizeof kName / sizeof kName[0] - 1;
  if (n < k) return false;
  if (n > k && path[n - k - 1] != u'/' && path[n - k - 1] != u'\\') return false;
  for (std::size_t i = 0; i < k; ++i)
    if (AsciiLower(path[n - k + i]) != kName[i]) return false;
  return true;
}

}  // namespace oleaut
