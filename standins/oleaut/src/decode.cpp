// Checking and decoding a compiled type library. Every offset, count, index
// and string length is checked against the data before it is used.
#include <algorithm>

#include "typelib.h"

namespace oleaut {
namespace {

using namespace tlbformat;

// Every structural failure reports TYPE_E_INVDATAREAD; the only other failure Run returns is
// TYPE_E_UNSUPFORMAT, for a major version it does not know.
constexpr HRESULT kCorrupt = TYPE_E_INVDATAREAD;

// One directory entry: the section's byte offset from the start of the data and its record count,
// which for the text section is a byte count.
struct Span {
  std::uint32_t offset = 0, count = 0;
};

// Reads the caller's buffer in place and fills a RawLibrary section by section. The name and
// string counts must be set before any record that refers to them is checked, because Name and
// String test indices against them.
class Decoder {
 public:
  Decoder(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}

  // The order is fixed: header and directory first, then names and strings, then the library
  // record, imports before externals (externals check import indices), and externals before types
  // (Ref checks external indices). The first failure returns at once, which can leave lib partly
  // filled.
  HRESULT Run(RawLibrary& lib) {
    // The directory must fit before it is read: 16 + 8 * 10 = 96 bytes.
    if (size_ < kHeaderSize) return kCorrupt;
    for (int i = 0; i < 4; ++i)
      if (data_[i] != kMagic[i]) return kCorrupt;
    // Only the major version must match; any minor version is accepted.
    if (GetLe16(data_ + header::kMajor) != kVersionMajor) return TYPE_E_UNSUPFORMAT;
    // The recorded size must equal the buffer size exactly, so trailing bytes are rejected too.
    if (GetLe32(data_ + header::kFileSize) != size_) return kCorrupt;
    if (GetLe32(data_ + header::kSections) != kSectionCount) return kCorrupt;
    for (std::uint32_t s = 0; s < kSectionCount; ++s) {
      const unsigned char* d = data_ + header::kDirectory + 8 * s;
      sections_[s].offset = GetLe32(d);
      sections_[s].count = GetLe32(d + 4);
      // The product is taken in 64 bits so it cannot wrap: for example, count 0x10000000 times 60
      // needs more than 32 bits.
      std::uint64_t bytes = std::uint64_t{sections_[s].count} * kRecordSize[s];
      if (sections_[s].offset < kHeaderSize || sections_[s].offset % 4 != 0) return kCorrupt;
      // The offset is widened along with bytes, so the sum cannot wrap, and every record of the
      // section lies inside the data.
      if (sections_[s].offset + bytes > size_) return kCorrupt;
    }
    // The text section holds UTF-16 units of 2 bytes, so its byte count must be even.
    if (sections_[kLibrary].count != 1 || sections_[kText].count % 2 != 0) return kCorrupt;
    if (!Texts(kNames, lib.names) || !Texts(kStrings, lib.strings) || !UniqueNames(lib.names)) return kCorrupt;
    // These counts are cached for Name and String, which run before lib is finished.
    nameCount_ = static_cast<std::uint32_t>(lib.names.size());
    stringCount_ = static_cast<std::uint32_t>(lib.strings.size());
    if (!Library(lib) || !Imports(lib) || !Externals(lib) || !Types(lib)) return kCorrupt;
    return S_OK;
  }

 private:
  // No bounds check is done here. Callers keep index below the section's count, and the directory
  // check then keeps the record inside the data.
  const unsigned char* Record(Section s, std::uint32_t index) const {
    return data_ + sections_[s].offset + std::size_t{index} * kRecordSize[s];
  }
  // A name index is required, so kNone fails. A string index may be kNone, meaning no string.
  bool Name(std::uint32_t i) const { return i < nameCount_; }
  bool String(std::uint32_t i) const { return i == kNone || i < stringCount_; }

  // Each record gives an even byte offset into the text section and a length in characters.
  // Testing offset first keeps the subtraction from wrapping, and dividing avoids doubling length.
  // For example, with 10 text bytes and offset 6, at most 2 characters fit. Names must have 1 to
  // 255 characters, and no text may contain a NUL.
  bool Texts(Section s, std::vector<std::u16string>& out) const {
    const Span& text = sections_[kText];
    out.reserve(sections_[s].count);
    for (std::uint32_t i = 0; i < sections_[s].count; ++i) {
      const unsigned char* r = Record(s, i);
      std::uint32_t offset = GetLe32(r + text::kOffset), length = GetLe32(r + text::kLength);
      if (offset % 2 != 0 || offset > text.count || length > (text.count - offset) / 2) return false;
      if (s == kNames && (length == 0 || length > kMaxNameLength)) return false;
      std::u16string value(length, u'\0');
      const unsigned char* chars = data_ + text.offset + offset;
      for (std::uint32_t c = 0; c < length; ++c) value[c] = static_cast<char16_t>(GetLe16(chars + 2 * c));
      if (value.find(u'\0') != std::u16string::npos) return false;
      out.push_back(std::move(value));
    }
    return true;
  }

  // Folds only ASCII A to Z; every other character is compared exactly.
  static char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

  // Sorts case-folded copies and looks for equal neighbours: "Foo" and "FOO" both fold to "foo"
  // and end up side by side.
  static bool UniqueNames(const std::vector<std::u16string>& names) {
    std::vector<std::u16string> folded;
    folded.reserve(names.size());
    for (const auto& n : names) {
      std::u16string f = n;
      for (auto& c : f) c = Fold(c);
      folded.push_back(std::move(f));
    }
    std::sort(folded.begin(), folded.end());
    return std::adjacent_find(folded.begin(), folded.end()) == folded.end();
  }

  // The name is required, while help and help file may be kNone. Any sysKind above SYS_WIN64 is
  // rejected.
  bool Library(RawLibrary& lib) const {
    const unsigned char* r = Record(kLibrary, 0);
    lib.guid = GetGuid(r + library::kGuid);
    lib.major = GetLe16(r + library::kMajor);
    lib.minor = GetLe16(r + library::kMinor);
    lib.lcid = GetLe32(r + library::kLcid);
    lib.sysKind = GetLe16(r + library::kSysKind);
    lib.flags = GetLe16(r + library::kFlags);
    lib.name = GetLe32(r + library::kName);
    lib.help = GetLe32(r + library::kHelp);
    lib.helpContext = GetLe32(r + library::kHelpContext);
    lib.helpFile = GetLe32(r + library::kHelpFile);
    return lib.sysKind <= SYS_WIN64 && Name(lib.name) && String(lib.help) && String(lib.helpFile);
  }

  bool Imports(RawLibrary& lib) const {
    for (std::uint32_t i = 0; i < sections_[kImports].count; ++i) {
      const unsigned char* r = Record(kImports, i);
      RawImport im{GetGuid(r + import::kGuid), GetLe16(r + import::kMajor), GetLe16(r + import::kMinor),
                   GetLe32(r + import::kFile)};
      // String alone would let kNone through, so it is rejected explicitly: an import needs a file
      // name.
      if (im.file == kNone || !String(im.file)) return false;
      lib.imports.push_back(im);
    }
    return true;
  }

  bool Externals(RawLibrary& lib) const {
    for (std::uint32_t i = 0; i < sections_[kExternals].count; ++i) {
      const unsigned char* r = Record(kExternals, i);
      RawExternal ex{GetLe32(r + external::kImport), GetGuid(r + external::kGuid)};
      // The index refers to an import already decoded, since Imports runs first.
      if (ex.import >= lib.imports.size()) return false;
      lib.externals.push_back(ex);
    }
    return true;
  }

  // With the high bit set, the rest is an index into the externals, so kExternalRef | 2 needs at
  // least 3 externals. Otherwise it is a local type index, checked against the section count
  // rather than the types decoded so far, so later types are allowed; a type may not refer to
  // itself.
  bool Ref(const RawLibrary& lib, HREFTYPE ref, std::uint32_t self) const {
    if (ref & kExternalRef) return (ref & ~kExternalRef) < lib.externals.size();
    return ref < sections_[kTypes].count && ref != self;
  }

  bool Params(RawFunc& f, std::uint32_t first, std::uint32_t count) const {
    // first is checked before it is subtracted, so first + count is never formed and cannot wrap.
    if (count > kMaxParams || first > sections_[kParams].count || count > sections_[kParams].count - first)
      return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      const unsigned char* r = Record(kParams, first + i);
      RawParam p{GetLe32(r + param::kName), GetLe16(r + param::kFlags), GetLe16(r + param::kVt), GetLe16(r + param::kDepth)};
      if (!Name(p.name) || !TypeAllowed(p.vt, p.depth, false)) return false;
      // Only the in, out and return-value flags may be set.
      if (p.flags & ~(PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FRETVAL)) return false;
      // A return value is the last parameter, written through a pointer.
      if ((p.flags & PARAMFLAG_FRETVAL) && (i + 1 != count || p.depth == 0)) return false;
      // An out parameter must be written through a pointer.
      if ((p.flags & PARAMFLAG_FOUT) && p.depth == 0) return false;
      f.params.push_back(p);
    }
    return true;
  }

  // f is pushed only after its parameters decode, so a failed function never reaches t.
  bool Funcs(RawType& t, std::uint32_t first, std::uint32_t count) const {
    if (first > sections_[kFunctions].count || count > sections_[kFunctions].count - first || count > kMaxFunctions)
      return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      const unsigned char* r = Record(kFunctions, first + i);
      RawFunc f{};
      f.id = static_cast<MEMBERID>(GetLe32(r + function::kId));
      f.name = GetLe32(r + function::kName);
      f.help = GetLe32(r + function::kHelp);
      f.helpContext = GetLe32(r + function::kHelpContext);
      f.invokeKind = GetLe16(r + function::kInvokeKind);
      f.funcKind = GetLe16(r + function::kFuncKind);
      f.callConv = GetLe16(r + function::kCallConv);
      f.flags = GetLe16(r + function::kFlags);
      f.slot = GetLe16(r + function::kSlot);
      f.returnVt = GetLe16(r + function::kReturnVt);
      f.returnDepth = GetLe16(r + function::kReturnDepth);
      if (!Name(f.name) || !String(f.help)) return false;
      if (f.invokeKind != INVOKE_FUNC && f.invokeKind != INVOKE_PROPERTYGET && f.invokeKind != INVOKE_PROPERTYPUT &&
          f.invokeKind != INVOKE_PROPERTYPUTREF)
        return false;
      if (f.callConv != CC_STDCALL && f.callConv != CC_CDECL) return false;
      // A pure virtual function needs a slot below both the type's slot count and kMaxSlots, and a
      // coclass may have none. Dispatch functions are allowed only in dispatch types, and every
      // other function kind fails.
      if (f.funcKind == FUNC_PUREVIRTUAL) {
        if (t.kind == TKIND_COCLASS || f.slot >= t.slots || f.slot >= kMaxSlots) return false;
      } else if (f.funcKind != FUNC_DISPATCH || t.kind != TKIND_DISPATCH) {
        return false;
      }
      if (!TypeAllowed(f.returnVt, f.returnDepth, true)) return false;
      if (!Params(f, GetLe32(r + function::kFirstParam), GetLe32(r + function::kParamCount))) return false;
      t.funcs.push_back(std::move(f));
    }
    return true;
  }

  // kind and slots are read before Funcs runs, because Funcs checks each function against them.
  bool Types(RawLibrary& lib) const {
    std::uint32_t count = sections_[kTypes].count;
    if (count > kMaxTypes) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
      const unsigned char* r = Record(kTypes, i);
      RawType t{};
      t.name = GetLe32(r + type::kName);
      t.help = GetLe32(r + type::kHelp);
      t.guid = GetGuid(r + type::kGuid);
      t.kind = GetLe16(r + type::kKind);
      t.flags = GetLe16(r + type::kFlags);
      t.major = GetLe16(r + type::kMajor);
      t.minor = GetLe16(r + type::kMinor);
      t.helpContext = GetLe32(r + type::kHelpContext);
      t.slots = GetLe32(r + type::kSlots);
      std::uint32_t base = GetLe32(r + type::kBase);
      std::uint32_t firstImpl = GetLe32(r + type::kFirstImpl), implCount = GetLe32(r + type::kImplCount);
      if (!Name(t.name) || !String(t.help) || t.slots > kMaxSlots) return false;
      if (t.kind != TKIND_INTERFACE && t.kind != TKIND_DISPATCH && t.kind != TKIND_COCLASS) return false;
      // A coclass lists its interfaces in the impls section and may have no base.
      if (t.kind == TKIND_COCLASS) {
        if (base != kNone || implCount > kMaxImpls || firstImpl > sections_[kImpls].count ||
            implCount > sections_[kImpls].count - firstImpl)
          return false;
        for (std::uint32_t k = 0; k < implCount; ++k) {
          const unsigned char* ir = Record(kImpls, firstImpl + k);
          RawImpl im{GetLe32(ir + impl::kRef), GetLe16(ir + impl::kFlags)};
          if (!Ref(lib, im.ref, i) || im.flags & ~(IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE |
                                                    IMPLTYPEFLAG_FRESTRICTED))
            return false;
          t.impls.push_back(im);
        }
      } else {
        if (implCount != 0) return false;
        if (base != kNone) {
          if (!Ref(lib, base, i)) return false;
          // An interface's base is kept as its single impl entry with no flags.
          t.impls.push_back({base, 0});
        }
      }
      if (!Funcs(t, GetLe32(r + type::kFirstFunc), GetLe32(r + type::kFuncCount))) return false;
      lib.types.push_back(std::move(t));
    }
    return true;
  }

  // Borrowed pointer: the buffer must outlive Run.
  const unsigned char* data_;
  std::size_t size_;
  Span sections_[kSectionCount];
  std::uint32_t nameCount_ = 0, stringCount_ = 0;
};

}  // namespace

// Decodes into a local library and moves it into out only on success, so a failed decode leaves
// out as it was.
HRESULT DecodeLibrary(const unsigned char* data, std::size_t size, RawLibrary& out) {
  if (!data) return kCorrupt;
  RawLibrary lib;
  HRESULT hr = Decoder(data, size).Run(lib);
  if (SUCCEEDED(hr)) out = std::move(lib);
  return hr;
}

}  // namespace oleaut
