// The emitter: places names, strings and types, then writes the sections.
#include "emitter.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include "quiboleaut/typelib_format.h"

namespace tlbc {
namespace {

using namespace tlbformat;

// Builds the compiled library from the parsed declarations.
class Emitter {
 public:
  // Only a reference is kept, so the declarations must outlive the Emitter; Emit uses it as a
  // temporary.
  explicit Emitter(const Declarations& p) : p_(p) {}

  // Imports are checked first, then the library's name and help are interned, then the listed
  // types are added in order. Types that are referenced get placed when first met, so type indexes
  // follow first use.
  std::vector<unsigned char> Run() {
    const LibraryDecl& lib = p_.library;
    if (!lib.present) Fail("no library is declared", Location{});
    for (const auto& [file, at] : lib.imports) {
      // The base name after the last '/' or '\' is lower-cased, so "C:\x\StdOle2.TLB" matches;
      // with no separator, npos + 1 wraps to 0 and the whole name is used.
      std::string base = Lower(file.substr(file.find_last_of("/\\") + 1));
      if (base != "stdole2.tlb") Fail("cannot import '" + file + "': only stdole2.tlb is known", at);
      if (stdoleImport_ != kNone) Fail("stdole2.tlb is imported twice", at);
      // 0 is the index of the single stdole record pushed into imports_ just below.
      stdoleImport_ = 0;
      imports_.push_back({LIBID_stdole, 2, 0, String(file)});
    }
    libName_ = Name(lib.name);
    libHelp_ = String(lib.help);
    for (const auto& [name, at] : lib.members) Add(name, at);
    return Write();
  }

 private:
  // Throws the Failure that Compile catches and turns into a located message.
  [[noreturn]] static void Fail(const std::string& message, Location at) { throw Failure{message, at}; }

  struct Import { GUID guid; std::uint16_t major, minor; std::uint32_t file; };
  struct External { std::uint32_t import; GUID guid; };
  struct OutParam { std::uint32_t name; std::uint16_t flags, vt, depth; };
  struct OutFunc {
    std::int32_t id;
    std::uint32_t name, help;
    std::uint16_t invokeKind, funcKind, slot, returnVt;
    std::uint32_t firstParam, paramCount;
  };
  struct OutImpl { std::uint32_t ref; std::uint16_t flags; };
  struct OutType {
    std::uint32_t name, help;
    GUID guid;
    std::uint16_t kind, flags, major, minor;
    std::uint32_t firstFunc = 0, funcCount = 0, firstImpl = 0, implCount = 0, base = kNone, slots = 0;
  };

  // Interns a name without regard to case. A later spelling that differs only in case gets the
  // index of the first, as with COUNT and Count in the tests.
  std::uint32_t Name(const std::string& name) {
    std::string key = Lower(name);
    auto found = nameIndex_.find(key);
    if (found != nameIndex_.end()) return found->second;
    auto index = static_cast<std::uint32_t>(names_.size());
    names_.push_back(name);  // the first spelling met is kept
    nameIndex_.emplace(key, index);
    return index;
  }
  // Interns a text by its exact bytes. nullopt gives kNone, and identical helpstrings share one
  // index.
  std::uint32_t String(const std::optional<std::string>& s) {
    if (!s) return kNone;
    auto found = stringIndex_.find(*s);
    if (found != stringIndex_.end()) return found->second;
    auto index = static_cast<std::uint32_t>(strings_.size());
    strings_.push_back(*s);
    stringIndex_.emplace(*s, index);
    return index;
  }

  // A reference to a type of stdole2 or of this library (added if needed).
  std::uint32_t Ref(const std::string& name, Location at) {
    // These two names resolve to external records and need the stdole import. One external is kept
    // per GUID, and its index is tagged with kExternalRef.
    if (name == "IUnknown" || name == "IDispatch") {
      if (stdoleImport_ == kNone) Fail("'" + name + "' needs importlib(\"stdole2.tlb\")", at);
      const GUID& g = name == "IUnknown" ? IID_IUnknown : IID_IDispatch;
      for (std::uint32_t i = 0; i < externals_.size(); ++i)
        if (externals_[i].guid == g) return kExternalRef | i;
      externals_.push_back({stdoleImport_, g});
      return kExternalRef | static_cast<std::uint32_t>(externals_.size() - 1);
    }
    return Add(name, at);
  }

  // Slots of an interface's operation table, inherited ones included.
  std::uint32_t Slots(const std::string& name, Location at, int depth = 0) {
    // Counts slots by walking the base chain; for example, an interface on IDispatch with 2
    // methods needs 7 + 2 = 9. A chain deeper than 64 is taken as a cycle, and an unknown base
    // fails.
    if (name == "IUnknown") return 3;
    if (name == "IDispatch") return 7;
    auto found = p_.interfaces.find(name);
    if (found == p_.interfaces.end()) Fail("unknown interface '" + name + "'", at);
    if (depth > 64) Fail("interface '" + name + "' derives from itself", at);
    const Interface& i = found->second;
    return Slots(i.base, i.baseAt, depth + 1) + static_cast<std::uint32_t>(i.methods.size());
  }

  // Unknown names end the walk as false. AddInterface calls this only after Slots has walked the
  // same chain, so a cyclic chain has already failed there.
  bool DerivesFromDispatch(const std::string& name) {
    if (name == "IDispatch") return true;
    auto found = p_.interfaces.find(name);
    return found != p_.interfaces.end() && DerivesFromDispatch(found->second.base);
  }

  // A name already placed returns its index. Otherwise a coclass of that name is preferred over an
  // interface, and anything else is an unknown type.
  std::uint32_t Add(const std::string& name, Location at) {
    auto placed = typeIndex_.find(name);
    if (placed != typeIndex_.end()) {
      if (placed->second == kNone) Fail("'" + name + "' refers to itself", at);
      return placed->second;
    }
    if (types_.size() >= kMaxTypes) Fail("more than " + std::to_string(kMaxTypes) + " types", at);
    if (p_.coclasses.count(name)) return AddCoclass(p_.coclasses.at(name));
    auto found = p_.interfaces.find(name);
    if (found == p_.interfaces.end()) Fail("unknown type '" + name + "'", at);
    return AddInterface(found->second);
  }

  // Claims the next type index for d before its record is filled in, so that
  // references from inside the type find it, and starts the record.
  std::uint32_t Claim(const Common& d, OutType& t) {
    auto index = static_cast<std::uint32_t>(types_.size());
    typeIndex_[d.name] = index;
    types_.push_back({});
    t.name = Name(d.name);
    t.help = String(d.help);
    t.guid = *d.guid;
    t.major = d.major;
    t.minor = d.minor;
    return index;
  }

  std::uint32_t AddInterface(const Interface& i) {
    OutType t{};
    const std::uint32_t index = Claim(i, t);
    // The inherited count is taken before the own members, because member slots are numbered from
    // it.
    std::uint32_t inherited = Slots(i.base, i.baseAt);
    // A dispinterface always takes IDispatch's 7 slots, whatever its member count.
    t.slots = i.dispinterface ? 7 : inherited + static_cast<std::uint32_t>(i.methods.size());
    if (t.slots > kMaxSlots)
      Fail("interface '" + i.name + "' needs " + std::to_string(t.slots) + " table slots; at most " +
               std::to_string(kMaxSlots) + " fit",
           i.at);
    if (i.methods.size() > kMaxFunctions) Fail("interface '" + i.name + "' has too many members", i.at);
    if (i.dispinterface) {
      t.kind = TKIND_DISPATCH;
      t.flags = TYPEFLAG_FDISPATCHABLE;
    } else if (i.dual) {
      if (!DerivesFromDispatch(i.base)) Fail("dual interface '" + i.name + "' must derive from IDispatch", i.at);
      t.kind = TKIND_DISPATCH;
      t.flags = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
    } else {
      t.kind = TKIND_INTERFACE;
      t.flags = (i.oleautomation ? TYPEFLAG_FOLEAUTOMATION : 0) | (DerivesFromDispatch(i.base) ? TYPEFLAG_FDISPATCHABLE : 0);
    }
    t.firstFunc = static_cast<std::uint32_t>(funcs_.size());
    t.funcCount = static_cast<std::uint32_t>(i.methods.size());
    // Members: ids unique except a property's get/put pair, names likewise.
    // Only earlier members of the same name or id are compared, in order.
    std::map<std::string, std::vector<std::size_t>> byName;
    std::map<std::int32_t, std::vector<std::size_t>> byId;
    for (std::size_t k = 0; k < i.methods.size(); ++k) {
      const Method& m = i.methods[k];
      // Ids are required only for dispinterfaces and duals; other members fall back to a generated
      // id.
      bool needsId = i.dispinterface || i.dual;
      if (needsId && !m.id) Fail("member '" + m.name + "' needs an id", m.at);
      if (!i.dispinterface && m.returnVt != VT_HRESULT) Fail("member '" + m.name + "' must return HRESULT", m.at);
      std::vector<std::size_t>& sameName = byName[Lower(m.name)];
      // earlier is copied before k is pushed, so a member is never compared with itself. It joins
      // same-name and same-id indexes, sorted into declaration order; an index in both lists is
      // checked twice with the same result.
      std::vector<std::size_t> earlier = sameName;
      if (m.id) earlier.insert(earlier.end(), byId[*m.id].begin(), byId[*m.id].end());
      std::sort(earlier.begin(), earlier.end());
      sameName.push_back(k);
      if (m.id) byId[*m.id].push_back(k);
      for (std::size_t j : earlier) {
        const Method& o = i.methods[j];
        // A pair is two different invoke kinds, neither a plain function, such as propget and
        // propput. An id may repeat only within such a pair of the same name, like the two Count
        // members in the tests.
        bool pair = m.invokeKind != o.invokeKind && m.invokeKind != INVOKE_FUNC && o.invokeKind != INVOKE_FUNC;
        if (m.id && o.id && *m.id == *o.id && !(pair && Lower(m.name) == Lower(o.name)))
          Fail("id " + std::to_string(*m.id) + " is used twice", m.at);
        if (Lower(m.name) == Lower(o.name) && !pair) Fail("member '" + m.name + "' is declared twice", m.at);
      }
      OutFunc f{};
      // Without an id, member k gets 0x60000000 + k; for example, k = 4092 gives 0x60000FFC.
      f.id = m.id ? *m.id : static_cast<std::int32_t>(0x60000000 + k);
      f.name = Name(m.name);
      f.help = String(m.help);
      f.invokeKind = m.invokeKind;
      f.funcKind = i.dispinterface ? FUNC_DISPATCH : FUNC_PUREVIRTUAL;
      // Vtable slots continue after the inherited ones; dispinterface members all carry slot 0.
      f.slot = static_cast<std::uint16_t>(i.dispinterface ? 0 : inherited + k);
      f.returnVt = m.returnVt;
      f.firstParam = static_cast<std::uint32_t>(params_.size());
      f.paramCount = static_cast<std::uint32_t>(m.params.size());
      // Each method's parameters are appended contiguously, so firstParam and paramCount address
      // them in params_.
      for (const Param& p : m.params) params_.push_back({Name(p.name), p.flags, p.vt, p.depth});
      funcs_.push_back(f);
    }
    // The base is resolved only after the members, and Ref may place the base type now, giving it
    // a later index than this one.
    t.base = Ref(i.base, i.baseAt);
    types_[index] = t;
    return index;
  }

  // Each listed interface must be known unless it is IUnknown or IDispatch, and must agree on
  // dispinterface-ness. A repeated name is found by comparing with the earlier entries, with exact
  // case.
  std::uint32_t AddCoclass(const Coclass& c) {
    OutType t{};
    const std::uint32_t index = Claim(c, t);
    t.kind = TKIND_COCLASS;
    t.flags = TYPEFLAG_FCANCREATE;
    std::vector<OutImpl> impls;
    for (const CoclassRef& r : c.impls) {
      auto found = p_.interfaces.find(r.name);
      bool builtin = r.name == "IUnknown" || r.name == "IDispatch";
      if (!builtin && found == p_.interfaces.end()) Fail("unknown interface '" + r.name + "'", r.at);
      if (!builtin && found->second.dispinterface != r.dispinterface)
        Fail("'" + r.name + "' is " + (r.dispinterface ? "not a dispinterface" : "a dispinterface"), r.at);
      for (const CoclassRef& o : c.impls) {
        if (&o == &r) break;
        if (o.name == r.name) Fail("'" + r.name + "' is listed twice", r.at);
      }
      // Ref may place the interface here, and placing it may add records of its own.
      impls.push_back({Ref(r.name, r.at), r.flags});
    }
    if (impls.size() > kMaxImpls) Fail("coclass '" + c.name + "' lists too many interfaces", c.at);
    t.firstImpl = static_cast<std::uint32_t>(impls_.size());
    t.implCount = static_cast<std::uint32_t>(impls.size());
    // Impls are collected locally and then appended, so this coclass's records stay contiguous
    // even if Ref placed other types in between.
    impls_.insert(impls_.end(), impls.begin(), impls.end());
    types_[index] = t;
    return index;
  }

  // The file: the texts placed, the sections laid out, then each written.
  std::vector<unsigned char> Write() {
    PlaceTexts();
    LayOut();
    WriteHeader();
    WriteLibrary();
    WriteTexts();
    WriteImports();
    WriteTypes();
    WriteFunctions();
    WriteImpls();
    return std::move(out_);
  }

  // A text's record: its byte offset in the text section and its length.
  struct TextRecord {
    std::uint32_t offset, length;
  };

  // Appends s (UTF-8, which the lexer checked is well-formed) as UTF-16.
  TextRecord Place(const std::string& s) {
    // The offset is in bytes (two per UTF-16 unit), and the length is in units.
    const auto offset = static_cast<std::uint32_t>(text_.size() * 2);
    for (std::size_t i = 0; i < s.size();) {
      const auto lead = static_cast<unsigned char>(s[i]);
      // The lead byte gives the count of continuation bytes. For example, 0xC3 0xA9 gives extra 1,
      // and cp = (0xC3 & 0x1F) << 6 | 0x29 = 0xE9.
      const std::size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
      // The lead's payload mask shrinks with length: 0x1F, 0x0F, then 0x07 for one, two and three
      // continuation bytes.
      std::uint32_t cp = extra == 0 ? lead : lead & (0x3Fu >> extra);
      for (std::size_t k = 1; k <= extra && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3Fu);
      i += extra + 1;
      // A code point above U+FFFF becomes a surrogate pair; U+1F3A4 gives 0xD83C and then 0xDFA4.
      if (cp >= 0x10000) {
        cp -= 0x10000;
        text_.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        text_.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
      } else {
        text_.push_back(static_cast<char16_t>(cp));
      }
    }
    return {offset, static_cast<std::uint32_t>(text_.size() * 2 - offset) / 2};
  }

  // All names are placed before any string, so name texts come first in the text section.
  void PlaceTexts() {
    for (const auto& n : names_) nameRecords_.push_back(Place(n));
    for (const auto& s : strings_) stringRecords_.push_back(Place(s));
  }

  // Each section's offset, 4-byte aligned, after the header; the file's size.
  void LayOut() {
    // Sections are laid out in their fixed order after the header. The library has one record, and
    // the text is counted in bytes.
    auto count = [](std::size_t n) { return static_cast<std::uint32_t>(n); };
    const std::uint32_t counts[kSectionCount] = {
        1, count(names_.size()), count(strings_.size()), count(text_.size() * 2), count(imports_.size()),
        count(externals_.size()), count(types_.size()), count(funcs_.size()), count(params_.size()),
        count(impls_.size())};
    std::uint32_t at = kHeaderSize;
    for (std::uint32_t s = 0; s < kSectionCount; ++s) {
      offsets_[s] = at;
      counts_[s] = counts[s];
      at += counts[s] * kRecordSize[s];
      // Each section start is rounded up to 4; for example, 22 becomes 24.
      at = (at + 3) & ~3u;
    }
    // The buffer starts zero-filled, so any field that is not written reads as 0.
    out_.assign(at, 0);
  }

  // Points at record i of section s, using the offsets and sizes set by LayOut.
  unsigned char* Record(Section s, std::size_t i) { return out_.data() + offsets_[s] + i * kRecordSize[s]; }

  void WriteHeader() {
    unsigned char* b = out_.data();
    for (int i = 0; i < 4; ++i) b[i] = kMagic[i];
    PutLe16(b + header::kMajor, kVersionMajor);
    PutLe16(b + header::kMinor, kVersionMinor);
    PutLe32(b + header::kFileSize, static_cast<std::uint32_t>(out_.size()));
    PutLe32(b + header::kSections, kSectionCount);
    // Each directory entry is 8 bytes: the section's offset, then its count.
    for (std::uint32_t s = 0; s < kSectionCount; ++s) {
      PutLe32(b + header::kDirectory + 8 * s, offsets_[s]);
      PutLe32(b + header::kDirectory + 8 * s + 4, counts_[s]);
    }
  }

  void WriteLibrary() {
    const LibraryDecl& lib = p_.library;
    unsigned char* l = Record(kLibrary, 0);
    // The guid is dereferenced without a check, so it must be set before Emit runs; Claim does the
    // same for each type.
    PutGuid(l + library::kGuid, *lib.guid);
    PutLe16(l + library::kMajor, lib.major);
    PutLe16(l + library::kMinor, lib.minor);
    PutLe32(l + library::kLcid, 0);
    PutLe16(l + library::kSysKind, SYS_WIN32);
    PutLe16(l + library::kFlags, 0);
    PutLe32(l + library::kName, libName_);
    PutLe32(l + library::kHelp, libHelp_);
    PutLe32(l + library::kHelpContext, 0);
    PutLe32(l + library::kHelpFile, kNone);
  }

  void WriteTexts() {
    auto write = [&](Section s, const std::vector<TextRecord>& records) {
      for (std::size_t i = 0; i < records.size(); ++i) {
        PutLe32(Record(s, i) + text::kOffset, records[i].offset);
        PutLe32(Record(s, i) + text::kLength, records[i].length);
      }
    };
    write(kNames, nameRecords_);
    write(kStrings, stringRecords_);
    // The UTF-16 units are stored little-endian, one after another from the text section's start.
    for (std::size_t i = 0; i < text_.size(); ++i) PutLe16(out_.data() + offsets_[kText] + 2 * i, text_[i]);
  }

  void WriteImports() {
    for (std::size_t i = 0; i < imports_.size(); ++i) {
      unsigned char* r = Record(kImports, i);
      PutGuid(r + import::kGuid, imports_[i].guid);
      PutLe16(r + import::kMajor, imports_[i].major);
      PutLe16(r + import::kMinor, imports_[i].minor);
      PutLe32(r + import::kFile, imports_[i].file);
    }
    for (std::size_t i = 0; i < externals_.size(); ++i) {
      PutLe32(Record(kExternals, i) + external::kImport, externals_[i].import);
      PutGuid(Record(kExternals, i) + external::kGuid, externals_[i].guid);
    }
  }

  void WriteTypes() {
    for (std::size_t i = 0; i < types_.size(); ++i) {
      const OutType& t = types_[i];
      unsigned char* r = Record(kTypes, i);
      PutLe32(r + type::kName, t.name);
      PutLe32(r + type::kHelp, t.help);
      PutGuid(r + type::kGuid, t.guid);
      PutLe16(r + type::kKind, t.kind);
      PutLe16(r + type::kFlags, t.flags);
      PutLe16(r + type::kMajor, t.major);
      PutLe16(r + type::kMinor, t.minor);
      PutLe32(r + type::kHelpContext, 0);
      PutLe32(r + type::kFirstFunc, t.firstFunc);
      PutLe32(r + type::kFuncCount, t.funcCount);
      PutLe32(r + type::kFirstImpl, t.firstImpl);
      PutLe32(r + type::kImplCount, t.implCount);
      PutLe32(r + type::kBase, t.base);
      PutLe32(r + type::kSlots, t.slots);
    }
  }

  // Functions and their parameters.
  void WriteFunctions() {
    for (std::size_t i = 0; i < funcs_.size(); ++i) {
      const OutFunc& f = funcs_[i];
      unsigned char* r = Record(kFunctions, i);
      // The cast keeps the bit pattern, so a negative id survives as the same 32 bits.
      PutLe32(r + function::kId, static_cast<std::uint32_t>(f.id));
      PutLe32(r + function::kName, f.name);
      PutLe32(r + function::kHelp, f.help);
      PutLe32(r + function::kHelpContext, 0);
      PutLe16(r + function::kInvokeKind, f.invokeKind);
      PutLe16(r + function::kFuncKind, f.funcKind);
      // Every function is written with the stdcall convention and zero flags.
      PutLe16(r + function::kCallConv, CC_STDCALL);
      PutLe16(r + function::kFlags, 0);
      PutLe16(r + function::kSlot, f.slot);
      PutLe32(r + function::kFirstParam, f.firstParam);
      PutLe32(r + function::kParamCount, f.paramCount);
      PutLe16(r + function::kReturnVt, f.returnVt);
      PutLe16(r + function::kReturnDepth, 0);
    }
    for (std::size_t i = 0; i < params_.size(); ++i) {
      unsigned char* r = Record(kParams, i);
      PutLe32(r + param::kName, params_[i].name);
      PutLe16(r + param::kFlags, params_[i].flags);
      PutLe16(r + param::kVt, params_[i].vt);
      PutLe16(r + param::kDepth, params_[i].depth);
    }
  }

  void WriteImpls() {
    for (std::size_t i = 0; i < impls_.size(); ++i) {
      PutLe32(Record(kImpls, i) + impl::kRef, impls_[i].ref);
      PutLe16(Record(kImpls, i) + impl::kFlags, impls_[i].flags);
    }
  }

  const Declarations& p_;
  // stdoleImport_ stays kNone until stdole2.tlb is imported, which Ref checks; libHelp_ stays
  // kNone without a helpstring.
  std::uint32_t stdoleImport_ = kNone, libName_ = 0, libHelp_ = kNone;
  std::vector<std::string> names_, strings_;
  // typeIndex_ is keyed by the exact name, unlike nameIndex_, which uses the lower-cased one.
  std::map<std::string, std::uint32_t> nameIndex_, stringIndex_, typeIndex_;
  std::vector<Import> imports_;
  std::vector<External> externals_;
  std::vector<OutType> types_;
  std::vector<OutFunc> funcs_;
  std::vector<OutParam> params_;
  std::vector<OutImpl> impls_;
  // The file being written.
  std::u16string text_;
  // Filled by PlaceTexts in the same order as names_ and strings_, so index i of each matches.
  std::vector<TextRecord> nameRecords_, stringRecords_;
  std::uint32_t offsets_[kSectionCount] = {}, counts_[kSectionCount] = {};
  std::vector<unsigned char> out_;
};

}  // namespace

// A fresh Emitter runs once per call, so no state carries over between compilations.
std::vector<unsigned char> Emit(const Declarations& declarations) { return Emitter(declarations).Run(); }

}  // namespace tlbc
