// Late-bound clients of the recorder: the type library registered from the
// library's own file, every member driven by name through GetIDsOfNames and
// Invoke with the variants a script passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <string>
#include <vector>

#include "automation/contract.h"
#include "nothing_left_alive.h"
#include "platform/automation.h"
#include "platform/registry.h"
#include "platform/windowing.h"
#include "quib_test_support.h"
#include "quibtest/core.h"
#include "quibtest/oleaut.h"
#include "quibtest/registry.h"
#include "quibtest/voicectl.h"

namespace {

using quibtest::LoadedLibrary;
using quibtest::Ref;

// Neither I4 nor R8 owns memory, so clearing them is a no-op. Str allocates a BSTR that Call frees
// with VariantClear after Invoke.
VARIANT I4(LONG x) { VARIANT v; VariantInit(&v); v.vt = VT_I4; v.lVal = x; return v; }
VARIANT R8(double x) { VARIANT v; VariantInit(&v); v.vt = VT_R8; v.dblVal = x; return v; }
VARIANT Str(const std::u16string& s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(s.c_str());
  return v;
}

// Each test starts with a fresh in-memory registry, a loaded library, one recorder object reached
// through IDispatch, and a visible parent window. The type library is not registered in SetUp:
// tests call Register themselves, so one test can exercise the unregistered case.
class DispatchClient : public quibtest::NothingLeftAlive {
 protected:
  void SetUp() override {
    quibtest::UseRegistry(":memory:");
    // This baseline lets TearDown check that unloading releases every type library the object
    // loaded.
    live_ = quibtest::LiveTypeLibraries();
    library_ = std::make_unique<LoadedLibrary>();
    ASSERT_NE(library_->getClassObject, nullptr);
    ASSERT_EQ(library_->CreateInstance(CLSID_quibVoiceRec, IID_IDispatch, dispatch_.put_void()), S_OK);
    parent_ = CreateWindowWithProc(nullptr, WS_VISIBLE, 0, 0, 240, 320, 0, 0);
    quibtest::ResetVoiceSource();
  }
  // The object is released before its library is unloaded, because its code lives in that library.
  // The registry is reset only after the type-library count is checked.
  void TearDown() override {
    dispatch_.reset();
    library_.reset();
    DestroyWindow(parent_);
    EXPECT_EQ(quibtest::LiveTypeLibraries(), live_) << "unload releases the type information";
    quibtest::ResetRegistry();
    NothingLeftAlive::TearDown();
  }
  // Loads the type library from the library's own file and registers it with "/" as the help
  // directory. RegistrationWritesWhatClientsExpect reads that value back from HELPDIR.
  void Register() {
    Ref<ITypeLib> lib;
    std::u16string path = quibtest::Wide(QUIB_LIBRARY_PATH);
    ASSERT_EQ(LoadTypeLib(path.c_str(), lib.put()), S_OK);
    ASSERT_EQ(RegisterTypeLib(lib.get(), path.c_str(), u"/"), S_OK);
  }
  // The 12345 sentinel makes a failed lookup visible. EXPECT rather than ASSERT lets the caller go
  // on with whatever id came back.
  DISPID Id(const char16_t* name) {
    std::u16string copy = name;
    LPOLESTR names[] = {copy.data()};
    DISPID id = 12345;
    EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    return id;
  }
  HRESULT Call(const char16_t* name, std::vector<VARIANT> args, VARIANT* result = nullptr,
               WORD flags = DISPATCH_METHOD) {
    // Invoke takes positional arguments last-first. For example, Init(file, hwnd, "0") is passed
    // as rgvarg = {"0", hwnd, file}. The vector is a copy, so reversing and clearing it does not
    // touch the caller's list.
    std::reverse(args.begin(), args.end());  // the last argument comes first
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    EXCEPINFO exception{};
    UINT argError = 0;
    HRESULT hr = dispatch_->Invoke(Id(name), IID_NULL, 0, flags, &params, result, &exception, &argError);
    // Clearing after Invoke frees the BSTRs made by Str. Invoke does not take ownership of the
    // argument variants.
    for (VARIANT& v : args) VariantClear(&v);
    return hr;
  }
  LONG Property(const char16_t* name) {
    VARIANT result;
    VariantInit(&result);
    // Script hosts read properties with METHOD | PROPERTYGET together, so both flags are passed
    // here.
    EXPECT_EQ(Call(name, {}, &result, DISPATCH_METHOD | DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    return result.lVal;
  }

  // The count of live type libraries taken in SetUp.
  long live_ = 0;
  std::unique_ptr<LoadedLibrary> library_;
  Ref<IDispatch> dispatch_;
  HWND parent_ = 0;
};

TEST_F(DispatchClient, DrivesEveryMemberByName) {
  Register();
  std::u16string file = quibtest::Wide(::testing::TempDir() + "dispatch_note.wav");
  EXPECT_EQ(Property(u"Active"), 0);
  // Before Init, no window exists, so HWnd reads 0.
  EXPECT_EQ(Property(u"HWnd"), 0);
  // Init as a script passes it: a string, a double window handle, a string style.
  ASSERT_EQ(Call(u"Init", {Str(file), R8(static_cast<double>(parent_)), Str(u"0")}), S_OK);
  EXPECT_NE(Property(u"HWnd"), 0);
  // The lower-case spelling must resolve to the same property, since name lookup ignores case.
  EXPECT_NE(Property(u"hwnd"), 0);
  // Record is the only member here that needs an argument. The others only need to succeed, which
  // allows S_FALSE as well as S_OK.
  for (const char16_t* name : {u"Show", u"Hide", u"Record", u"Stop", u"Play", u"Stop", u"Save"}) {
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    if (std::u16string(name) == u"Record") {
      EXPECT_EQ(Call(name, {Str(file)}), S_OK);
    } else {
      EXPECT_TRUE(SUCCEEDED(Call(name, {})));
    }
  }
  // The value is not checked here. Property still expects S_OK and a VT_I4 result.
  Property(u"Active");
  EXPECT_EQ(Call(u"PlayFile", {Str(file)}), S_OK);
  EXPECT_EQ(Call(u"Discard", {}), S_OK);
  // After Discard, no window remains, so HWnd is back to 0.
  EXPECT_EQ(Property(u"HWnd"), 0);
  // Members that need a control report S_FALSE: no error for the caller.
  EXPECT_EQ(Call(u"Play", {}), S_OK);
  // Init receives two arguments where it declares three, and the call is refused by count before
  // the member runs.
  EXPECT_EQ(Call(u"Init", {I4(1), I4(2)}), DISP_E_BADPARAMCOUNT);
}

// Names are matched without regard to case. In a multi-name call, the later names are parameters
// of the first, and each maps to its position in Init's parameter list. An unknown parameter
// yields DISPID_UNKNOWN while the member's own id is still filled in.
TEST_F(DispatchClient, NamesResolveThroughTheCacheOrTheTypeInformation) {
  Register();
  struct Case {
    std::vector<std::u16string> names;
    HRESULT hr;
    std::vector<DISPID> ids;
  } cases[] = {
      {{u"Play"}, S_OK, {4}},
      {{u"play"}, S_OK, {4}},
      {{u"hwnd"}, S_OK, {2}},
      {{u"HWnd"}, S_OK, {2}},
      {{u"Init", u"hwnd"}, S_OK, {1, 1}},
      {{u"Init", u"style"}, S_OK, {1, 2}},
      {{u"Nothing"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
      {{u"Init", u"colour"}, DISP_E_UNKNOWNNAME, {1, DISPID_UNKNOWN}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.names[0].begin(), c.names[0].end()));
    std::vector<std::u16string> copies = c.names;
    std::vector<LPOLESTR> names;
    for (auto& n : copies) names.push_back(n.data());
    std::vector<DISPID> ids(names.size(), 12345);
    EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names.data(), static_cast<UINT>(names.size()), 0, ids.data()), c.hr);
    EXPECT_EQ(ids, c.ids);
  }
  DISPID untouched = 12345;
  // With zero names, the call succeeds and writes nothing.
  EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, nullptr, 0, 0, &untouched), S_OK);
  EXPECT_EQ(untouched, 12345);
}

TEST_F(DispatchClient, TypeInfoCountAndTheSharedTypeInformation) {
  Register();
  UINT count = 0;
  EXPECT_EQ(dispatch_->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  // Null out-pointers are refused with E_POINTER before anything is loaded.
  EXPECT_EQ(dispatch_->GetTypeInfoCount(nullptr), E_POINTER);
  EXPECT_EQ(dispatch_->GetTypeInfo(0, 0, nullptr), E_POINTER);
  Ref<ITypeInfo> first, second;
  ASSERT_EQ(dispatch_->GetTypeInfo(0, 0, first.put()), S_OK);
  ULONG refs = quibtest::RefCountOf(first.get());
  // Any index returns the same shared type information, and each call adds one reference to it.
  ASSERT_EQ(dispatch_->GetTypeInfo(5, 0, second.put()), S_OK);
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(quibtest::RefCountOf(first.get()), refs + 1);
  // The dual face's slots are the ones the type information records.
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(first->GetTypeAttr(&attr), S_OK);
  UINT funcs = attr->cFuncs;
  first->ReleaseTypeAttr(attr);
  Ref<IquibVoiceRec> dual;
  ASSERT_EQ(dispatch_->QueryInterface(IID_IquibVoiceRec, dual.put_void()), S_OK);
  for (UINT i = 0; i < funcs; ++i) {
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(first->GetFuncDesc(i, &fd), S_OK);
    // On the dual interface, the three IUnknown and four IDispatch methods come first, so function
    // i must sit at vtable slot 7 + i.
    EXPECT_EQ(fd->oVft / static_cast<SHORT>(sizeof(void*)), static_cast<SHORT>(7 + i));
    std::vector<VARIANT> args;
    // One default argument is built per parameter that is not a return value: an empty string for
    // BSTR parameters and I4 0 for the rest.
    for (SHORT p = 0; p < fd->cParams; ++p)
      if (!(fd->lprgelemdescParam[p].paramdesc.wParamFlags & PARAMFLAG_FRETVAL))
        args.push_back(fd->lprgelemdescParam[p].tdesc.vt == VT_BSTR ? Str(u"") : I4(0));
    std::reverse(args.begin(), args.end());
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    VARIANT result;
    VariantInit(&result);
    // Reached: a success, or the member's own failure (Init refuses window 0).
    HRESULT hr = first->Invoke(dual.get(), fd->memid, static_cast<WORD>(fd->invkind), &params, &result, nullptr, nullptr);
    EXPECT_TRUE(hr == S_OK || hr == DISP_E_EXCEPTION) << "member " << fd->memid << " gave " << std::hex << hr;
    VariantClear(&result);
    for (VARIANT& v : args) VariantClear(&v);
    first->ReleaseFuncDesc(fd);
  }
}

// Until Register runs, each call fails with TYPE_E_LIBNOTREGISTERED and leaves one more live
// Object allocation. Once the library loads, lookups allocate nothing more.
TEST_F(DispatchClient, CallsBeforeRegistrationFailAndEachAddsOneCleanup) {
  using quibtest::Allocator;
  Ref<ITypeInfo> info;
  std::u16string play = u"Play";
  LPOLESTR names[] = {play.data()};
  DISPID id = 12345;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  std::size_t nodes = quibtest::LiveAllocations(Allocator::Object);
  EXPECT_EQ(dispatch_->GetTypeInfo(0, 0, info.put()), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(info.get(), nullptr);
  EXPECT_EQ(quibtest::LiveAllocations(Allocator::Object), nodes + 1);
  EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(id, 12345);
  EXPECT_EQ(quibtest::LiveAllocations(Allocator::Object), nodes + 2);
  EXPECT_EQ(dispatch_->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            TYPE_E_LIBNOTREGISTERED);
  EXPECT_EQ(quibtest::LiveAllocations(Allocator::Object), nodes + 3);
  Register();
  EXPECT_EQ(dispatch_->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  // The first successful call loaded the type library, and the fixture's baseline grows by one.
  EXPECT_EQ(quibtest::LiveTypeLibraries(), live_ + 1);
  // Loaded now: no more registrations.
  std::size_t loaded = quibtest::LiveAllocations(Allocator::Object);
  EXPECT_EQ(dispatch_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 4);
  EXPECT_EQ(quibtest::LiveAllocations(Allocator::Object), loaded);
}

TEST_F(DispatchClient, RegistrationWritesWhatClientsExpect) {
  Register();
  // Opens the key under HKEY_CLASSES_ROOT and reads one value, or the key's default value when
  // value is null. A key that cannot be opened yields "(missing)"; a value that cannot be read
  // yields "(no value)".
  auto read = [](const std::u16string& key, const char16_t* value = nullptr) {
    HKEY h = 0;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != 0) return std::u16string(u"(missing)");
    WCHAR buffer[300] = {};
    // RegQueryValueExW takes the buffer size in bytes, not characters.
    DWORD size = sizeof buffer, type = 0;
    LONG rc = RegQueryValueExW(h, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(h);
    return rc == 0 ? std::u16string(buffer) : std::u16string(u"(no value)");
  };
  const std::u16string lib = u"TypeLib\\{6E3A5C13-2B7D-4F18-A9C4-5D0E7B31F2A8}\\1.0";
  EXPECT_EQ(read(lib), u"quibVoiceRec 1.0 Type Library");
  EXPECT_EQ(read(lib + u"\\0\\win32"), quibtest::Wide(QUIB_LIBRARY_PATH));
  EXPECT_EQ(read(lib + u"\\FLAGS"), u"0");
  EXPECT_EQ(read(lib + u"\\HELPDIR"), u"/");
  // Both interfaces must point back at the type library at version 1.0 and carry a
  // ProxyStubClsid32 entry.
  for (const char16_t* iid : {u"{6E3A5C21-2B7D-4F18-A9C4-5D0E7B31F2A8}", u"{6E3A5C23-2B7D-4F18-A9C4-5D0E7B31F2A8}"}) {
    std::u16string key = std::u16string(u"Interface\\") + iid;
    EXPECT_EQ(read(key + u"\\TypeLib"), u"{6E3A5C13-2B7D-4F18-A9C4-5D0E7B31F2A8}");
    EXPECT_EQ(read(key + u"\\TypeLib", u"Version"), u"1.0");
    EXPECT_NE(read(key + u"\\ProxyStubClsid32"), u"(missing)");
  }
  EXPECT_EQ(read(u"Interface\\{6E3A5C21-2B7D-4F18-A9C4-5D0E7B31F2A8}"), u"IquibVoiceRec");
  // Unregistering must remove the library key and both interface keys, not only the version
  // subkey.
  EXPECT_EQ(UnRegisterTypeLib(LIBID_QUIBVOICERECLib, 1, 0, 0, SYS_WIN32), S_OK);
  EXPECT_EQ(read(lib), u"(missing)");
  EXPECT_EQ(read(u"Interface\\{6E3A5C23-2B7D-4F18-A9C4-5D0E7B31F2A8}"), u"(missing)");
  EXPECT_EQ(read(u"TypeLib\\{6E3A5C13-2B7D-4F18-A9C4-5D0E7B31F2A8}"), u"(missing)");
  ITypeLib* none = nullptr;
  // With its registration gone, the library cannot be found through the registry any more.
  EXPECT_EQ(LoadRegTypeLib(LIBID_QUIBVOICERECLib, 1, 0, 0, &none), TYPE_E_LIBNOTREGISTERED);
}

}  // namespace
