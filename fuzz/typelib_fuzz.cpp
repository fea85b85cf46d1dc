// The type-library loader: a compiled type library decoded from memory, and
// loaded from a file through LoadTypeLib, then every type, member, name and
// reference walked as a client walks them.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "platform/automation.h"
#include "quibcore/utf.h"
#include "typelib.h"

namespace {

// Visits the library as a client would: its attributes and documentation, then for each type its
// functions, their names, documentation and parameter types, its implemented types and a lookup by
// its own GUID. Each attribute block and description it fetches goes back through its paired
// release call.
void Walk(ITypeLib* library) {
  TLIBATTR* libAttr = nullptr;
  if (SUCCEEDED(library->GetLibAttr(&libAttr))) library->ReleaseTLibAttr(libAttr);
  BSTR name = nullptr, help = nullptr;
  library->GetDocumentation(-1, &name, &help, nullptr, nullptr);
  SysFreeString(name);
  SysFreeString(help);
  const UINT count = library->GetTypeInfoCount();
  // At most 256 types are visited, however many the library claims, so a huge count cannot stretch
  // one input's run.
  for (UINT i = 0; i < count && i < 256; ++i) {
    ITypeInfo* info = nullptr;
    if (FAILED(library->GetTypeInfo(i, &info))) continue;
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
      for (UINT f = 0; f < attr->cFuncs; ++f) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(f, &func))) continue;
        // GetNames is asked for at most 16 names, so only the first got entries of this buffer are
        // filled and freed.
        BSTR names[16] = {};
        UINT got = 0;
        info->GetNames(func->memid, names, 16, &got);
        for (UINT n = 0; n < got; ++n) SysFreeString(names[n]);
        BSTR doc = nullptr;
        info->GetDocumentation(func->memid, nullptr, &doc, nullptr, nullptr);
        SysFreeString(doc);
        for (SHORT p = 0; p < func->cParams; ++p) {
          const TYPEDESC* type = &func->lprgelemdescParam[p].tdesc;
          // Follows at most 8 pointer levels, so a chain of pointer type descriptions that loops
          // or runs deep still ends.
          for (int depth = 0; type && type->vt == VT_PTR && depth < 8; ++depth) type = type->lptdesc;
          if (type && type->vt == VT_USERDEFINED) {
            ITypeInfo* ref = nullptr;
            if (SUCCEEDED(info->GetRefTypeInfo(type->hreftype, &ref))) ref->Release();
          }
        }
        info->ReleaseFuncDesc(func);
      }
      for (UINT k = 0; k < attr->cImplTypes; ++k) {
        HREFTYPE ref = 0;
        INT flags = 0;
        // The flags are not used; the call only has to run for each index k.
        info->GetImplTypeFlags(k, &flags);
        if (FAILED(info->GetRefTypeOfImplType(k, &ref))) continue;
        ITypeInfo* impl = nullptr;
        if (SUCCEEDED(info->GetRefTypeInfo(ref, &impl))) impl->Release();
      }
      ITypeInfo* same = nullptr;
      // Looking the type up again by its own GUID runs the library's GUID search on every type it
      // holds.
      if (SUCCEEDED(library->GetTypeInfoOfGuid(attr->guid, &same))) same->Release();
      info->ReleaseTypeAttr(attr);
    }
    // Runs on every type whether or not it has such a member; the result is ignored.
    LPOLESTR member = const_cast<LPOLESTR>(u"Record");
    MEMBERID id = 0;
    info->GetIDsOfNames(&member, 1, &id);
    info->Release();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  oleaut::RawLibrary raw;
  // The in-memory decode runs first and its result is ignored: only a crash inside it matters
  // here.
  oleaut::DecodeLibrary(data, size, raw);

  // One scratch file, reused for every input, and its path converted to UTF-16 once.
  static quibfuzz::ScratchFile file("typelib.tlb");
  if (!quibfuzz::WriteFile(file.path, data, size)) return 0;
  static const std::u16string path = quibcore::FromUtf8(file.path);
  ITypeLib* library = nullptr;
  if (SUCCEEDED(LoadTypeLib(path.c_str(), &library))) {
    Walk(library);
    library->Release();
  }
  return 0;
}
