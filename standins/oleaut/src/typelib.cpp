// Type-library objects: ITypeLib over a decoded library, and one ITypeInfo2
// per type description. Type infos share their library's reference count, so
// a library lives while any of its type infos is held.
//
// Descriptions (TYPEATTR, FUNCDESC, TLIBATTR) are built once at load and
// handed out as they are; giving them back frees nothing. The call through an
// object's operation table is in call.cpp, the standard library in stdole.cpp.
#include "typelib.h"

#include <cstring>

#include "call.h"
#include "quibtest/oleaut.h"

namespace oleaut {
namespace {

// Number of libraries made by CreateTypeLib that have not yet been freed. Permanent libraries
// never change it. LiveTypeLibraries reads it.
std::atomic<long> g_liveLibraries{0};

// Only ASCII A–Z are folded, by adding 32, so u'Q' (0x51) becomes u'q' (0x71). Accented and other
// letters must match exactly.
char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// Compares a stored name with a NUL-terminated caller string, ignoring ASCII case. The loop
// returns false as soon as b ends early, so b is never read past its terminator. Afterwards b must
// end exactly where a does, so "Item" matches "ITEM" but not "Items".
bool EqualNoCase(const std::u16string& a, const OLECHAR* b) {
  std::size_t i = 0;
  for (; i < a.size(); ++i)
    if (b[i] == 0 || Fold(a[i]) != Fold(b[i])) return false;
  return b[i] == 0;
}

// The BSTR is allocated with the string's exact length, so embedded NULs are kept. A null
// allocation is reported as E_OUTOFMEMORY.
HRESULT NewBstr(const std::u16string& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

class TypeLibImpl;

// One type description of a library. It keeps no count of its own and is owned by its TypeLibImpl
// through infos_, so every reference taken on it is a reference on the library. Its TYPEATTR and
// FUNCDESCs are built in the constructor and handed out by address.
class TypeInfoImpl final : public ITypeInfo2 {
 public:
  TypeInfoImpl(TypeLibImpl* lib, UINT index, const RawType& raw);

  // IUnknown: the library's count.
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // The pointer is to the member attr_. The caller must not free it, and it stays valid only while
  // the library holds a reference.
  HRESULT GetTypeAttr(TYPEATTR** out) override {
    if (!out) return E_INVALIDARG;
    *out = &attr_;
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  // index is a position in funcs_, which follows the order of the decoded functions. It is not a
  // member id.
  HRESULT GetFuncDesc(UINT index, FUNCDESC** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (index >= funcs_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = &funcs_[index].desc;
    return S_OK;
  }
  // No variables are ever described, so every index is reported as not found.
  HRESULT GetVarDesc(UINT, VARDESC** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetNames(MEMBERID member, BSTR* names, UINT capacity, UINT* count) override;
  // The HREFTYPE comes straight from the decoded type. GetRefTypeInfo later resolves it, either as
  // a local type index or as an external reference marked with kExternalRef.
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* out) override {
    if (!out) return E_INVALIDARG;
    if (index >= raw_.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = raw_.impls[index].ref;
    return S_OK;
  }
  HRESULT GetImplTypeFlags(UINT index, INT* flags) override {
    if (!flags) return E_INVALIDARG;
    if (index >= raw_.impls.size()) return TYPE_E_ELEMENTNOTFOUND;
    *flags = raw_.impls[index].flags;
    return S_OK;
  }
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override;
  HRESULT Invoke(void* instance, MEMBERID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* exception, UINT* argError) override;
  HRESULT GetDocumentation(MEMBERID member, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override;
  // Whichever outputs were given are cleared before TYPE_E_BADMODULEKIND is returned.
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR* dll, BSTR* name, WORD* ordinal) override {
    if (dll) *dll = nullptr;
    if (name) *name = nullptr;
    if (ordinal) *ordinal = 0;
    return TYPE_E_BADMODULEKIND;
  }
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) override;
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void** out) override {
    if (out) *out = nullptr;
    return TYPE_E_BADMODULEKIND;
  }
  // A coclass gets E_NOTIMPL and every other kind gets TYPE_E_WRONGTYPEKIND; in both cases *out is
  // null.
  HRESULT CreateInstance(IUnknown*, REFIID, void** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    return raw_.kind == TKIND_COCLASS ? E_NOTIMPL : TYPE_E_WRONGTYPEKIND;
  }
  HRESULT GetMops(MEMBERID, BSTR* mops) override {
    if (!mops) return E_INVALIDARG;
    *mops = nullptr;
    return S_OK;
  }
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
  void ReleaseTypeAttr(TYPEATTR*) override {}
  void ReleaseFuncDesc(FUNCDESC*) override {}
  void ReleaseVarDesc(VARDESC*) override {}

  HRESULT GetTypeKind(TYPEKIND* kind) override {
    if (!kind) return E_INVALIDARG;
    *kind = attr_.typekind;
    return S_OK;
  }
  HRESULT GetTypeFlags(ULONG* flags) override {
    if (!flags) return E_INVALIDARG;
    *flags = attr_.wTypeFlags;
    return S_OK;
  }
  // Returns the first function in funcs_ order whose member id matches and whose invoke kind
  // shares a bit with kind. A get accessor listed before a put accessor with the same id is
  // skipped when kind is INVOKE_PROPERTYPUT.
  HRESULT GetFuncIndexOfMemId(MEMBERID member, INVOKEKIND kind, UINT* index) override {
    if (!index) return E_INVALIDARG;
    for (UINT i = 0; i < funcs_.size(); ++i)
      if (funcs_[i].desc.memid == member && (funcs_[i].desc.invkind & kind)) return *index = i, S_OK;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetVarIndexOfMemId(MEMBERID, UINT* index) override {
    if (!index) return E_INVALIDARG;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  // The compiled format carries no custom data.
  HRESULT GetCustData(REFGUID, VARIANT* value) override { return NoData(value); }
  HRESULT GetFuncCustData(UINT, REFGUID, VARIANT* value) override { return NoData(value); }
  HRESULT GetParamCustData(UINT, UINT, REFGUID, VARIANT* value) override { return NoData(value); }
  HRESULT GetVarCustData(UINT, REFGUID, VARIANT* value) override { return NoData(value); }
  HRESULT GetImplTypeCustData(UINT, REFGUID, VARIANT* value) override { return NoData(value); }
  // The LCID is ignored and helpDll is always null. Name and help file are not requested from
  // GetDocumentation.
  HRESULT GetDocumentation2(MEMBERID member, LCID, BSTR* helpString, DWORD* helpContext, BSTR* helpDll) override {
    if (helpDll) *helpDll = nullptr;
    return GetDocumentation(member, nullptr, helpString, helpContext, nullptr);
  }
  HRESULT GetAllCustData(CUSTDATA* data) override { return NoData(data); }
  HRESULT GetAllFuncCustData(UINT, CUSTDATA* data) override { return NoData(data); }
  HRESULT GetAllParamCustData(UINT, UINT, CUSTDATA* data) override { return NoData(data); }
  HRESULT GetAllVarCustData(UINT, CUSTDATA* data) override { return NoData(data); }
  HRESULT GetAllImplTypeCustData(UINT, CUSTDATA* data) override { return NoData(data); }

  const RawType& Raw() const { return raw_; }
  const GUID& Guid() const { return raw_.guid; }

 private:
  // Shared reply for every custom-data query: success with an empty VARIANT or an empty CUSTDATA
  // list.
  static HRESULT NoData(VARIANT* value) {
    if (!value) return E_INVALIDARG;
    VariantInit(value);
    return S_OK;
  }
  static HRESULT NoData(CUSTDATA* data) {
    if (!data) return E_INVALIDARG;
    data->cCustData = 0;
    data->prgCustData = nullptr;
    return S_OK;
  }
  void Prepare(FuncEntry& f, const RawFunc& raw);
  const FuncEntry* FindByName(const OLECHAR* name) const;

  // Non-owning back pointer; the library owns this object and outlives every use of it.
  TypeLibImpl* lib_;
  // Position of this type in its library, returned by GetContainingTypeLib.
  UINT index_;
  // Refers into the library's raw_.types. Nothing here changes that vector after construction, so
  // the reference stays valid.
  const RawType& raw_;
  TYPEATTR attr_{};
  // One entry per decoded function, in the same order, so funcs_[i] describes raw_.funcs[i].
  std::vector<FuncEntry> funcs_;
};

// The library object. It owns the decoded content and one TypeInfoImpl per type, and those type
// infos all count on refs_. A permanent library ignores counting and is never deleted.
class TypeLibImpl final : public ITypeLib {
 public:
  // raw_ is filled before the body runs, so each TypeInfoImpl built here can keep a reference into
  // raw_.types and read the lcid through Raw().
  TypeLibImpl(RawLibrary&& raw, bool permanent) : raw_(std::move(raw)), permanent_(permanent) {
    attr_.guid = raw_.guid;
    attr_.lcid = raw_.lcid;
    attr_.syskind = static_cast<SYSKIND>(raw_.sysKind);
    attr_.wMajorVerNum = raw_.major;
    attr_.wMinorVerNum = raw_.minor;
    attr_.wLibFlags = raw_.flags;
    infos_.reserve(raw_.types.size());
    for (UINT i = 0; i < raw_.types.size(); ++i)
      infos_.push_back(std::make_unique<TypeInfoImpl>(this, i, raw_.types[i]));
    if (!permanent_) ++g_liveLibraries;
  }
  ~TypeLibImpl() {
    if (!permanent_) --g_liveLibraries;
  }

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ITypeLib) {
      AddRef();
      *out = static_cast<ITypeLib*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // A permanent library always reports 1 and is never deleted. Other libraries start at 1 (refs_),
  // so the creator's reference needs no AddRef.
  ULONG AddRef() override {
    if (permanent_) return 1;
    return static_cast<ULONG>(++refs_);
  }
  // At zero the library deletes itself, and every TypeInfoImpl in infos_ goes with it. Any type
  // info pointer held without a reference dies at the same moment.
  ULONG Release() override {
    if (permanent_) return 1;
    long left = --refs_;
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
  }

  UINT GetTypeInfoCount() override { return static_cast<UINT>(infos_.size()); }
  // Adds one reference on the library, which is the count that the type info's Release will later
  // drop.
  HRESULT GetTypeInfo(UINT index, ITypeInfo** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = infos_[index].get();
    AddRef();
    return S_OK;
  }
  // Answered from the decoded kind without going through the type info.
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (!kind) return E_INVALIDARG;
    if (index >= infos_.size()) return TYPE_E_ELEMENTNOTFOUND;
    *kind = static_cast<TYPEKIND>(raw_.types[index].kind);
    return S_OK;
  }
  // Linear search; when several types share a GUID, the first one wins.
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    for (auto& info : infos_)
      if (info->Guid() == guid) {
        *out = info.get();
        AddRef();
        return S_OK;
      }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** out) override {
    if (!out) return E_INVALIDARG;
    *out = &attr_;
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp** out) override {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  // Index -1 documents the library itself and 0 to count-1 document a type. With three types, -1,
  // 0, 1 and 2 succeed, while -2 and 3 give TYPE_E_ELEMENTNOTFOUND.
  HRESULT GetDocumentation(INT index, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override {
    if (index < -1 || (index >= 0 && static_cast<std::size_t>(index) >= raw_.types.size()))
      return TYPE_E_ELEMENTNOTFOUND;
    if (index == -1) return Document(raw_.name, raw_.help, raw_.helpContext, name, doc, helpContext, helpFile);
    const RawType& t = raw_.types[static_cast<std::size_t>(index)];
    return Document(t.name, t.help, t.helpContext, name, doc, helpContext, helpFile);
  }
  // Searches every library name, ignoring ASCII case; the hash argument is ignored. On a match the
  // caller's buffer is overwritten with the stored spelling, so "item" becomes "Item".
  HRESULT IsName(LPOLESTR name, ULONG, BOOL* found) override {
    if (!name || !found) return E_INVALIDARG;
    *found = FALSE;
    for (const auto& n : raw_.names)
      if (EqualNoCase(n, name)) {
        // A match guarantees equal lengths, so exactly the caller's characters are replaced and
        // its terminator is kept.
        std::memcpy(name, n.data(), n.size() * sizeof(OLECHAR));
        *found = TRUE;
        break;
      }
    return S_OK;
  }
  // On entry *found is the capacity of infos and ids, and on return it is the number of hits. A
  // type matches by its own name, and then its id stays DISPID_UNKNOWN. Otherwise it matches by
  // the first of its functions with that name, and the id is that function's member id. Each hit
  // adds a library reference for its type info, and the scan stops once capacity is reached.
  HRESULT FindName(LPOLESTR name, ULONG, ITypeInfo** infos, MEMBERID* ids, USHORT* found) override {
    if (!name || !infos || !ids || !found) return E_INVALIDARG;
    USHORT capacity = *found, n = 0;
    for (UINT i = 0; i < raw_.types.size() && n < capacity; ++i) {
      const RawType& t = raw_.types[i];
      MEMBERID id = DISPID_UNKNOWN;
      bool hit = EqualNoCase(raw_.names[t.name], name);
      for (const RawFunc& f : t.funcs)
        if (!hit && EqualNoCase(raw_.names[f.name], name)) hit = true, id = f.id;
      if (!hit) continue;
      infos[n] = infos_[i].get();
      AddRef();
      ids[n++] = id;
    }
    *found = n;
    return S_OK;
  }
  void ReleaseTLibAttr(TLIBATTR*) override {}

  // Name, help string, help context and help file of an element.
  HRESULT Document(std::uint32_t nameIndex, std::uint32_t help, std::uint32_t context, BSTR* name, BSTR* doc,
                   DWORD* helpContext, BSTR* helpFile) const {
    // Each string is made only when its output was given and its index is not kNone, so a missing
    // help string or help file comes back null with success. If any allocation fails, every string
    // made so far is freed, each requested output is null and helpContext is 0.
    BSTR n = nullptr, d = nullptr, f = nullptr;
    HRESULT hr = S_OK;
    if (name && SUCCEEDED(hr)) hr = NewBstr(raw_.names[nameIndex], &n);
    if (doc && SUCCEEDED(hr) && help != tlbformat::kNone) hr = NewBstr(raw_.strings[help], &d);
    if (helpFile && SUCCEEDED(hr) && raw_.helpFile != tlbformat::kNone) hr = NewBstr(raw_.strings[raw_.helpFile], &f);
    if (FAILED(hr)) {
      SysFreeString(n);
      SysFreeString(d);
      SysFreeString(f);
      n = d = f = nullptr;
    }
    if (name) *name = n;
    if (doc) *doc = d;
    if (helpFile) *helpFile = f;
    if (helpContext) *helpContext = SUCCEEDED(hr) ? context : 0;
    return hr;
  }

  const RawLibrary& Raw() const { return raw_; }
  // Precondition: index is below the type count. No reference is added; callers add their own, as
  // GetRefTypeInfo does.
  ITypeInfo* Info(UINT index) { return infos_[index].get(); }

 private:
  RawLibrary raw_;
  bool permanent_;
  // Starts at 1: the reference returned to the creator.
  std::atomic<long> refs_{1};
  TLIBATTR attr_{};
  std::vector<std::unique_ptr<TypeInfoImpl>> infos_;
};

// ---- TypeInfoImpl ----------------------------------------------------------

TypeInfoImpl::TypeInfoImpl(TypeLibImpl* lib, UINT index, const RawType& raw) : lib_(lib), index_(index), raw_(raw) {
  attr_.guid = raw.guid;
  attr_.lcid = lib->Raw().lcid;
  attr_.memidConstructor = MEMBERID_NIL;
  attr_.memidDestructor = MEMBERID_NIL;
  attr_.typekind = static_cast<TYPEKIND>(raw.kind);
  attr_.cFuncs = static_cast<WORD>(raw.funcs.size());
  attr_.cImplTypes = static_cast<WORD>(raw.impls.size());
  // A coclass gets size 0; every other kind is given the size of one pointer.
  attr_.cbSizeInstance = raw.kind == TKIND_COCLASS ? 0 : sizeof(void*);
  // Size in bytes of the operation table: seven slots on a 64-bit build give 56.
  attr_.cbSizeVft = static_cast<WORD>(raw.slots * sizeof(void*));
  attr_.cbAlignment = alignof(void*);
  attr_.wTypeFlags = raw.flags;
  attr_.wMajorVerNum = raw.major;
  attr_.wMinorVerNum = raw.minor;
  attr_.tdescAlias.vt = VT_EMPTY;
  // Every FuncEntry exists before Prepare runs, so the addresses Prepare stores stay fixed.
  funcs_.resize(raw.funcs.size());  // entries hold pointers into themselves: never resized again
  for (std::size_t i = 0; i < raw.funcs.size(); ++i) Prepare(funcs_[i], raw.funcs[i]);
}

void TypeInfoImpl::Prepare(FuncEntry& f, const RawFunc& raw) {
  f.raw = &raw;
  // All pointer levels of the return type and the parameters share one chain, sized up front to
  // the sum of their depths, so pointers into it never move. Parameters are described first and
  // the return type last. For parameter depths 0 and 2 and a return depth of 1, chainLength is 3.
  // The second parameter takes chain[0] and chain[1], and the return type takes chain[2].
  std::size_t chainLength = raw.returnDepth;
  for (const RawParam& p : raw.params) chainLength += p.depth;
  f.chain.resize(chainLength);
  std::size_t used = 0;
  // A type with depth pointer levels: VT_PTR links down to vt.
  auto describe = [&](TYPEDESC& top, VARTYPE vt, std::uint16_t depth) {
    TYPEDESC* at = &top;
    // With depth 2 and VT_I4: top becomes VT_PTR to a chain slot that is VT_PTR to another slot
    // holding VT_I4. With depth 0, top itself holds vt.
    for (std::uint16_t d = 0; d < depth; ++d) {
      at->vt = VT_PTR;
      at->lptdesc = &f.chain[used++];
      at = at->lptdesc;
    }
    at->vt = vt;
    at->lptdesc = nullptr;
  };
  f.elems.resize(raw.params.size());
  for (std::size_t i = 0; i < raw.params.size(); ++i) {
    describe(f.elems[i].tdesc, raw.params[i].vt, raw.params[i].depth);
    f.elems[i].paramdesc.pparamdescex = nullptr;
    f.elems[i].paramdesc.wParamFlags = raw.params[i].flags;
  }
  FUNCDESC& d = f.desc;
  d.memid = raw.id;
  // A function without parameters gets a null array rather than a pointer into an empty vector.
  d.lprgelemdescParam = f.elems.empty() ? nullptr : f.elems.data();
  d.funckind = static_cast<FUNCKIND>(raw.funcKind);
  d.invkind = static_cast<INVOKEKIND>(raw.invokeKind);
  d.callconv = static_cast<CALLCONV>(raw.callConv);
  d.cParams = static_cast<SHORT>(raw.params.size());
  // Dispatch functions have no table slot, so their offset is 0. Others get slot times pointer
  // size; slot 7 on a 64-bit build gives 56.
  d.oVft = raw.funcKind == FUNC_DISPATCH ? 0 : static_cast<SHORT>(raw.slot * sizeof(void*));
  describe(d.elemdescFunc.tdesc, raw.returnVt, raw.returnDepth);
  d.wFuncFlags = raw.flags;

  // A trailing parameter flagged PARAMFLAG_FRETVAL receives the result and is not passed by the
  // caller. Three parameters with the last one flagged give callerArgs 2.
  f.hasRetval = !raw.params.empty() && (raw.params.back().flags & PARAMFLAG_FRETVAL);
  f.callerArgs = static_cast<UINT>(raw.params.size()) - (f.hasRetval ? 1 : 0);
  // Runs last, after the description, elems and the argument count are all set.
  PrepareCall(f);
}

HRESULT TypeInfoImpl::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_ITypeInfo || iid == IID_ITypeInfo2) {
    AddRef();
    *out = static_cast<ITypeInfo2*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG TypeInfoImpl::AddRef() { return lib_->AddRef(); }
ULONG TypeInfoImpl::Release() { return lib_->Release(); }

// Returns the first function whose name matches, ignoring ASCII case, or null.
const FuncEntry* TypeInfoImpl::FindByName(const OLECHAR* name) const {
  const auto& names = lib_->Raw().names;
  for (const FuncEntry& f : funcs_)
    if (EqualNoCase(names[f.raw->name], name)) return &f;
  return nullptr;
}

// Uses the first function with that member id. names receives the member name followed by every
// parameter name in order, including a trailing retval parameter, up to capacity. For a member
// with two parameters and capacity 2, the result is the member name and the first parameter name,
// with count 2. On allocation failure, the names already written are freed and nulled.
HRESULT TypeInfoImpl::GetNames(MEMBERID member, BSTR* names, UINT capacity, UINT* count) {
  if (!names || !count) return E_INVALIDARG;
  *count = 0;
  const FuncEntry* f = nullptr;
  for (const FuncEntry& e : funcs_)
    if (e.desc.memid == member) {
      f = &e;
      break;
    }
  if (!f) return TYPE_E_ELEMENTNOTFOUND;
  const auto& all = lib_->Raw().names;
  UINT n = 0;
  // i goes up to params.size() inclusive because slot 0 holds the member name.
  for (UINT i = 0; i <= f->raw->params.size() && n < capacity; ++i, ++n) {
    std::uint32_t index = i == 0 ? f->raw->name : f->raw->params[i - 1].name;
    if (FAILED(NewBstr(all[index], &names[n]))) {
      while (n > 0) SysFreeString(names[--n]), names[n] = nullptr;
      return E_OUTOFMEMORY;
    }
  }
  *count = n;
  return S_OK;
}

// ids[0] gets the member id of names[0]. Each later name gets its 0-based position among the
// parameters of the first accessor with that id that has such a parameter. For {"Item","Index"}
// against Item(Index, Value), the result is {id of Item, 0}. Names that are not found stay
// DISPID_UNKNOWN and make the result DISP_E_UNKNOWNNAME, while the rest are still filled.
HRESULT TypeInfoImpl::GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) {
  if (count == 0) return S_OK;
  if (!names || !ids) return E_INVALIDARG;
  // Every slot is preset, so all are defined even when names[0] is unknown.
  for (UINT i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  const FuncEntry* f = names[0] ? FindByName(names[0]) : nullptr;
  if (!f) return DISP_E_UNKNOWNNAME;
  ids[0] = f->desc.memid;
  HRESULT hr = S_OK;
  const auto& all = lib_->Raw().names;
  for (UINT i = 1; i < count; ++i) {
    // Parameter names: positions within any accessor of that member.
    for (const FuncEntry& e : funcs_) {
      if (e.desc.memid != f->desc.memid || !names[i]) continue;
      for (std::size_t p = 0; p < e.raw->params.size() && ids[i] == DISPID_UNKNOWN; ++p)
        if (EqualNoCase(all[e.raw->params[p].name], names[i])) ids[i] = static_cast<MEMBERID>(p);
      if (ids[i] != DISPID_UNKNOWN) break;
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

HRESULT TypeInfoImpl::Invoke(void* instance, MEMBERID member, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* exception, UINT* argError) {
  if (!instance || !params) return E_INVALIDARG;
  // The first function with the id whose invoke kind overlaps flags is chosen.
  // DISPATCH_PROPERTYPUT therefore skips a get accessor with the same id.
  for (const FuncEntry& e : funcs_)
    if (e.desc.memid == member && (e.desc.invkind & flags)) return CallFunction(e, instance, *params, result, exception, argError);
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT TypeInfoImpl::GetDocumentation(MEMBERID member, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) {
  // MEMBERID_NIL documents the type itself; any other id documents the first function that has it.
  if (member == MEMBERID_NIL) return lib_->Document(raw_.name, raw_.help, raw_.helpContext, name, doc, helpContext,
                                                    helpFile);
  for (const RawFunc& f : raw_.funcs)
    if (f.id == member) return lib_->Document(f.name, f.help, f.helpContext, name, doc, helpContext, helpFile);
  return TYPE_E_ELEMENTNOTFOUND;
}

HRESULT TypeInfoImpl::GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  const RawLibrary& raw = lib_->Raw();
  // Without kExternalRef, ref is an index into this library's types, and the caller gets a new
  // reference on the library.
  if (!(ref & tlbformat::kExternalRef)) {
    if (ref >= raw.types.size()) return TYPE_E_ELEMENTNOTFOUND;
    *out = lib_->Info(ref);
    lib_->AddRef();
    return S_OK;
  }
  // The remaining bits index externals, whose import names the library to load. Imports of stdole
  // use the built-in standard library. Others are loaded by GUID with the import's version and
  // this library's lcid.
  std::uint32_t e = ref & ~tlbformat::kExternalRef;
  if (e >= raw.externals.size()) return TYPE_E_ELEMENTNOTFOUND;
  const RawImport& im = raw.imports[raw.externals[e].import];
  ITypeLib* other = nullptr;
  HRESULT hr = im.guid == LIBID_stdole ? (other = StandardLibrary(), S_OK)
                                       : LoadRegTypeLib(im.guid, im.major, im.minor, raw.lcid, &other);
  if (FAILED(hr)) return hr;
  hr = other->GetTypeInfoOfGuid(raw.externals[e].guid, out);
  // The loaded library's reference is dropped after the lookup; the type info returned keeps its
  // own reference, taken by GetTypeInfoOfGuid.
  other->Release();
  return hr;
}

HRESULT TypeInfoImpl::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
  if (!lib) return E_INVALIDARG;
  // The returned library carries a new reference; index is optional.
  lib_->AddRef();
  *lib = lib_;
  if (index) *index = index_;
  return S_OK;
}

}  // namespace

// Counting is disabled, so the object is never deleted and g_liveLibraries is never touched.
ITypeLib* CreatePermanentTypeLib(RawLibrary&& raw) { return new TypeLibImpl(std::move(raw), true); }

HRESULT CreateTypeLib(RawLibrary&& raw, ITypeLib** out) {
  *out = new TypeLibImpl(std::move(raw), false);
  return S_OK;
}

}  // namespace oleaut

namespace quibtest {
// Number of libraries from CreateTypeLib not yet freed; it returns to 0 once every reference has
// been released.
long LiveTypeLibraries() { return oleaut::g_liveLibraries.load(); }
}  // namespace quibtest
