// quibhost typelib: a type library (a .tlb file, or a library that carries one)
// printed as IDL text that the project's compiler reads again.
//
// Every type is printed inside the library block, in the library's order:
// the compiler places a library's types in the order it meets them there
// (each followed by the types it names), so compiling the text again gives the
// same types in the same order, whether or not a coclass names them.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "hresult_names.h"
#include "platform/activation.h"
#include "platform/automation.h"
#include "quibcore/diagnostics.h"
#include "quiboleaut/typelib_format.h"
#include "wide.h"

namespace quibhost {

namespace {

// Printed for --help.
constexpr const char* kHelp =
    "usage: quibhost typelib FILE\n"
    "\n"
    "Prints the type library in FILE (a .tlb file, or a library that carries one as its\n"
    "\"TYPELIB\" resource) as IDL text that the project's type-library compiler accepts.\n";

// StringFromGUID2 writes 38 characters in braces plus a NUL. The first and last characters are cut
// off.
std::string Guid(REFGUID guid) {
  WCHAR text[39];
  StringFromGUID2(guid, text, 39);
  std::string s = Narrow(text);
  return s.substr(1, s.size() - 2);  // IDL writes uuids without braces
}

// Puts a backslash before each quote and backslash, so a"b becomes a\"b.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Frees the BSTRs it was given.
std::string Take(BSTR text) {
  // A null BSTR gives an empty string, and the BSTR is freed in either case.
  std::string s = text ? Narrow(text, SysStringLen(text)) : std::string();
  SysFreeString(text);
  return s;
}

// A help string: none and an empty one differ in a type library.
struct Help {
  // Set when the library returned a BSTR at all, even an empty one. Only then is a helpstring
  // attribute printed.
  bool present = false;
  std::string text;
};
Help TakeHelp(BSTR text) {
  // Presence is recorded before Take frees the BSTR.
  Help help{text != nullptr, {}};
  help.text = Take(text);
  return help;
}

std::string HelpAttribute(const Help& help) { return "helpstring(\"" + Escape(help.text) + "\")"; }

std::string VersionAttribute(WORD major, WORD minor) {
  return "version(" + std::to_string(major) + "." + std::to_string(minor) + ")";
}

// Collects the IDL text in out. The first failure's message is kept in error, and later failures
// only keep failed set.
struct Printer {
  std::string out;
  bool failed = false;
  std::string error;

  void Fail(const std::string& what, HRESULT hr) {
    // Later failures do not overwrite the first message.
    if (!failed) error = what + ": " + DescribeHresult(hr);
    failed = true;
  }

  // Gives an empty name when the documentation cannot be read.
  std::string NameOf(ITypeInfo* info) {
    BSTR name = nullptr;
    HRESULT hr = info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr);
    if (FAILED(hr)) Fail("cannot read a type's name", hr);
    return Take(name);
  }

  // The type's name as the compiler reads it (tlbformat::kTypeNames).
  std::string TypeName(ITypeInfo* info, const TYPEDESC& type) {
    // A pointer adds "*" to the type it points to, and a pointer with no target type is "void*". A
    // user-defined type prints the referenced type's name. Other types come from the tlbformat
    // table, with "*" for object types; anything else is recorded as a failure and printed as "?".
    switch (type.vt) {
      case VT_PTR: return type.lptdesc ? TypeName(info, *type.lptdesc) + "*" : "void*";
      case VT_USERDEFINED: {
        ITypeInfo* ref = nullptr;
        HRESULT hr = info->GetRefTypeInfo(type.hreftype, &ref);
        if (FAILED(hr)) {
          Fail("cannot follow a type reference", hr);
          return "?";
        }
        std::string name = NameOf(ref);
        ref->Release();
        return name;
      }
      default:
        if (const tlbformat::TypeName* known = tlbformat::FindType(type.vt))
          return std::string(known->name) + (known->object ? "*" : "");
        Fail("a type the printer does not know (" + std::to_string(type.vt) + ")", E_FAIL);
        return "?";
    }
  }

  // uuid(...) and, when they are there, version(...) and helpstring(...).
  static std::vector<std::string> UuidAndHelp(const TYPEATTR& attr, const Help& help) {
    // The version is left out when it is 0.0, so 1.0 is printed and 0.0 is not.
    std::vector<std::string> attrs = {"uuid(" + Guid(attr.guid) + ")"};
    if (attr.wMajorVerNum || attr.wMinorVerNum) attrs.push_back(VersionAttribute(attr.wMajorVerNum, attr.wMinorVerNum));
    if (help.present) attrs.push_back(HelpAttribute(help));
    return attrs;
  }

  // "[a, b]\n" for a header whose attributes are given, one per line.
  void Attributes(const std::vector<std::string>& attrs, const std::string& indent) {
    out += indent + "[\n";
    // Each attribute is on its own line, with a comma after every one but the last.
    for (std::size_t i = 0; i < attrs.size(); ++i) out += indent + "\t" + attrs[i] + (i + 1 < attrs.size() ? ",\n" : "\n");
    out += indent + "]\n";
  }

  void Function(ITypeInfo* info, UINT index, const std::string& indent) {
    FUNCDESC* f = nullptr;
    HRESULT hr = info->GetFuncDesc(index, &f);
    if (FAILED(hr)) return Fail("cannot read a function", hr);
    // One slot holds the function's name and one each parameter name. GetNames may fill fewer, and
    // count stays 0 if it fails; the function name then prints as "?" and parameters as arg0, arg1
    // and so on.
    std::vector<BSTR> names(static_cast<std::size_t>(f->cParams) + 1, nullptr);
    UINT count = 0;
    info->GetNames(f->memid, names.data(), static_cast<UINT>(names.size()), &count);
    BSTR help = nullptr;
    info->GetDocumentation(f->memid, nullptr, &help, nullptr, nullptr);
    const Help helpString = TakeHelp(help);

    std::string attrs;
    // invkind is compared for equality, so at most one of these three marks is added.
    if (f->invkind == INVOKE_PROPERTYGET) attrs += "propget, ";
    if (f->invkind == INVOKE_PROPERTYPUT) attrs += "propput, ";
    if (f->invkind == INVOKE_PROPERTYPUTREF) attrs += "propputref, ";
    attrs += "id(" + std::to_string(f->memid) + ")";
    if (helpString.present) attrs += ", " + HelpAttribute(helpString);
    out += indent + "[" + attrs + "] " + TypeName(info, f->elemdescFunc.tdesc) + " " +
           (count > 0 ? Narrow(names[0], SysStringLen(names[0])) : "?") + "(";
    for (SHORT p = 0; p < f->cParams; ++p) {
      const ELEMDESC& e = f->lprgelemdescParam[p];
      USHORT flags = e.paramdesc.wParamFlags;
      std::vector<std::string> marks;
      if (flags & PARAMFLAG_FIN) marks.push_back("in");
      if (flags & PARAMFLAG_FOUT) marks.push_back("out");
      if (flags & PARAMFLAG_FRETVAL) marks.push_back("retval");
      if (p) out += ", ";
      if (!marks.empty()) {
        out += "[";
        for (std::size_t m = 0; m < marks.size(); ++m) out += (m ? ", " : "") + marks[m];
        out += "] ";
      }
      std::string type = TypeName(info, e.tdesc);
      UINT at = static_cast<UINT>(p) + 1;
      std::string name = at < count ? Narrow(names[at], SysStringLen(names[at])) : "arg" + std::to_string(p);
      // The pointer star moves onto the name, so type "long*" with name x is printed as "long *x".
      if (!type.empty() && type.back() == '*') {
        type.pop_back();
        out += type + " *" + name;
      } else {
        out += type + " " + name;
      }
    }
    out += ");\n";
    // Every slot is freed, including those GetNames left null.
    for (BSTR n : names) SysFreeString(n);
    info->ReleaseFuncDesc(f);
  }

  // An interface, dual or not.
  void Interface(ITypeInfo* info, const TYPEATTR& attr, const Help& help) {
    // Unlike the other kinds, an interface also gets "object" and, from its type flags, "dual" and
    // "oleautomation".
    std::vector<std::string> attrs = {"object", "uuid(" + Guid(attr.guid) + ")"};
    if (attr.wMajorVerNum || attr.wMinorVerNum) attrs.push_back(VersionAttribute(attr.wMajorVerNum, attr.wMinorVerNum));
    if (attr.wTypeFlags & TYPEFLAG_FDUAL) attrs.push_back("dual");
    if (attr.wTypeFlags & TYPEFLAG_FOLEAUTOMATION) attrs.push_back("oleautomation");
    if (help.present) attrs.push_back(HelpAttribute(help));
    Attributes(attrs, "\t");
    // The base is IUnknown when there is no implemented type or the lookup fails.
    std::string base = "IUnknown";
    HREFTYPE ref = 0;
    if (attr.cImplTypes > 0 && SUCCEEDED(info->GetRefTypeOfImplType(0, &ref))) {
      ITypeInfo* baseInfo = nullptr;
      if (SUCCEEDED(info->GetRefTypeInfo(ref, &baseInfo))) {
        base = NameOf(baseInfo);
        baseInfo->Release();
      }
    }
    out += "\tinterface " + NameOf(info) + " : " + base + "\n\t{\n";
    for (UINT i = 0; i < attr.cFuncs; ++i) Function(info, i, "\t\t");
    out += "\t};\n\n";
  }

  void Dispinterface(ITypeInfo* info, const TYPEATTR& attr, const Help& helpString) {
    Attributes(UuidAndHelp(attr, helpString), "\t");
    // The properties section is always printed empty, and every function is listed under methods.
    out += "\tdispinterface " + NameOf(info) + "\n\t{\n\t\tproperties:\n\t\tmethods:\n";
    for (UINT i = 0; i < attr.cFuncs; ++i) Function(info, i, "\t\t");
    out += "\t};\n\n";
  }

  void Coclass(ITypeInfo* info, const TYPEATTR& attr, const Help& helpString) {
    Attributes(UuidAndHelp(attr, helpString), "\t");
    out += "\tcoclass " + NameOf(info) + "\n\t{\n";
    for (UINT i = 0; i < attr.cImplTypes; ++i) {
      HREFTYPE ref = 0;
      INT flags = 0;
      ITypeInfo* impl = nullptr;
      HRESULT hr = info->GetRefTypeOfImplType(i, &ref);
      if (SUCCEEDED(hr)) hr = info->GetImplTypeFlags(i, &flags);
      if (SUCCEEDED(hr)) hr = info->GetRefTypeInfo(ref, &impl);
      // Returning here leaves the coclass unfinished. The command prints nothing in that case,
      // since failed is set.
      if (FAILED(hr)) return Fail("cannot read a coclass's interfaces", hr);
      TYPEATTR* implAttr = nullptr;
      bool dispatchOnly = false;
      if (SUCCEEDED(impl->GetTypeAttr(&implAttr))) {
        // Only a non-dual dispinterface is named "dispinterface". A dual one is an interface,
        // matching how Library chooses the printer for each type.
        dispatchOnly = implAttr->typekind == TKIND_DISPATCH && !(implAttr->wTypeFlags & TYPEFLAG_FDUAL);
        impl->ReleaseTypeAttr(implAttr);
      }
      std::vector<std::string> marks;
      if (flags & IMPLTYPEFLAG_FDEFAULT) marks.push_back("default");
      if (flags & IMPLTYPEFLAG_FSOURCE) marks.push_back("source");
      if (flags & IMPLTYPEFLAG_FRESTRICTED) marks.push_back("restricted");
      out += "\t\t";
      if (!marks.empty()) {
        out += "[";
        for (std::size_t m = 0; m < marks.size(); ++m) out += (m ? ", " : "") + marks[m];
        out += "] ";
      }
      out += std::string(dispatchOnly ? "dispinterface " : "interface ") + NameOf(impl) + ";\n";
      impl->Release();
    }
    out += "\t};\n\n";
  }

  // Reads the library's attributes, prints every type into inside, then writes the library header
  // with inside as its body.
  void Library(ITypeLib* lib) {
    TLIBATTR* libAttr = nullptr;
    HRESULT hr = lib->GetLibAttr(&libAttr);
    if (FAILED(hr)) return Fail("cannot read the library's attributes", hr);
    BSTR name = nullptr, help = nullptr;
    lib->GetDocumentation(-1, &name, &help, nullptr, nullptr);
    const std::string libName = Take(name);
    const Help libHelp = TakeHelp(help);

    std::string inside;
    UINT count = lib->GetTypeInfoCount();
    // Stops at the first failure, whether it came from a type or from reading one.
    for (UINT i = 0; i < count && !failed; ++i) {
      ITypeInfo* info = nullptr;
      hr = lib->GetTypeInfo(i, &info);
      if (FAILED(hr)) {
        Fail("cannot read type " + std::to_string(i), hr);
        break;
      }
      TYPEATTR* attr = nullptr;
      hr = info->GetTypeAttr(&attr);
      if (FAILED(hr)) {
        Fail("cannot read the attributes of type " + std::to_string(i), hr);
        info->Release();
        break;
      }
      BSTR typeHelp = nullptr;
      info->GetDocumentation(MEMBERID_NIL, nullptr, &typeHelp, nullptr, nullptr);
      const Help helpString = TakeHelp(typeHelp);
      // A dual dispinterface is printed as an interface, so its methods are shown with their
      // interface signatures.
      const bool isInterface =
          attr->typekind == TKIND_INTERFACE || (attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL));
      // out is swapped for an empty string while one type prints, so its text can be moved into
      // inside. out is then restored, which lets the library header, written last, come before all
      // the types.
      std::string saved;
      saved.swap(out);
      if (isInterface)
        Interface(info, *attr, helpString);
      else if (attr->typekind == TKIND_DISPATCH)
        Dispinterface(info, *attr, helpString);
      else if (attr->typekind == TKIND_COCLASS)
        Coclass(info, *attr, helpString);
      else
        Fail("type " + std::to_string(i) + " is of a kind the printer does not know", E_FAIL);
      inside += out;
      out.swap(saved);
      info->ReleaseTypeAttr(attr);
      info->Release();
    }
    // Unlike the types, the library's version is always printed, even 0.0.
    std::vector<std::string> attrs = {"uuid(" + Guid(libAttr->guid) + ")",
                                      "version(" + std::to_string(libAttr->wMajorVerNum) + "." +
                                          std::to_string(libAttr->wMinorVerNum) + ")"};
    if (libHelp.present) attrs.push_back(HelpAttribute(libHelp));
    lib->ReleaseTLibAttr(libAttr);
    Attributes(attrs, "");
    // Every printed library imports stdole2.tlb.
    out += "library " + libName + "\n{\n\timportlib(\"stdole2.tlb\");\n\n" + inside + "};\n";
  }
};

}  // namespace

int TypelibCommand(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (args.size() != 1) {
    Fail("typelib: name one file (see quibhost typelib --help)");
    return kExitUsage;
  }
  ITypeLib* lib = nullptr;
  // Opened read-only before loading.
  quibcore::OpenRegistryReadOnly();  // reads a file, never changes the registry
  HRESULT hr = LoadTypeLib(Wide(args[0]).c_str(), &lib);
  if (FAILED(hr)) {
    Fail("typelib: cannot load a type library from " + args[0] + ": " + DescribeHresult(hr));
    return kExitFailure;
  }
  Printer printer;
  printer.Library(lib);
  lib->Release();
  // On any failure the partial text is discarded and only the first error is reported.
  if (printer.failed) {
    Fail("typelib: " + args[0] + ": " + printer.error);
    return kExitFailure;
  }
  std::fputs(printer.out.c_str(), stdout);
  return kExitOk;
}

}  // namespace quibhost
