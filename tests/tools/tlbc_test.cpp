// The type-library compiler on the library's own source and on faulty sources.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compiler.h"
#include "platform/automation.h"
#include "quib_test_support.h"

namespace {

// The file is read in binary mode, so the bytes compare exactly with the compiler's output.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// count members "[id(N)] HRESULT mN();" numbered from first.
std::string Members(int count, int first = 1) {
  std::string out;
  for (int n = first; n < first + count; ++n)
    out += "  [id(" + std::to_string(n) + ")] HRESULT m" + std::to_string(n) + "();\n";
  return out;
}

// Loads the bytes through the runtime loader by way of a file named after the current test.
HRESULT Load(const std::vector<unsigned char>& bytes, ITypeLib** lib) {
  // One file per test: ctest runs the tests of this file side by side.
  std::string path = ::testing::TempDir() + "tlbc_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".tlb";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // The path is widened one char at a time, which holds only for an ASCII path.
  return LoadTypeLib(std::u16string(path.begin(), path.end()).c_str(), lib);
}

// The compiler's output for the library's IDL must match the type library the build carries, byte
// for byte, and must load with three type infos.
TEST(Tlbc, CompilesTheLibrarySourceToWhatTheBuildCarries) {
  std::vector<unsigned char> out;
  std::string error;
  ASSERT_TRUE(tlbc::Compile(ReadText(QUIB_IDL_PATH), "quibvoicerec.idl", out, error)) << error;
  std::string built = ReadText(QUIB_TYPELIB_PATH);
  EXPECT_EQ(std::string(out.begin(), out.end()), built);
  quibtest::Ref<ITypeLib> lib;
  ASSERT_EQ(Load(out, lib.put()), S_OK);
  EXPECT_EQ(lib->GetTypeInfoCount(), 3u);
}

// Names are interned without regard to case and keep the first spelling met. The parameter COUNT
// of Go is interned before the property Count, so memid 2 reads back as "COUNT".
TEST(Tlbc, KeepsTheFirstSpellingOfEachName) {
  const char* source = R"(
    [uuid(11111111-2222-3333-4444-555555555555)]
    library L {
      importlib("stdole2.tlb");
      [uuid(11111111-2222-3333-4444-555555555556), dual]
      interface IThing : IDispatch {
        [id(1)] HRESULT Go(long COUNT);
        [id(2), propget] HRESULT Count([out, retval] long* pVal);
        [id(2), propput] HRESULT Count(long pval);
      };
    };)";
  std::vector<unsigned char> out;
  std::string error;
  ASSERT_TRUE(tlbc::Compile(source, "t.idl", out, error)) << error;
  quibtest::Ref<ITypeLib> lib;
  ASSERT_EQ(Load(out, lib.put()), S_OK);
  quibtest::Ref<ITypeInfo> info;
  ASSERT_EQ(lib->GetTypeInfo(0, info.put()), S_OK);
  BSTR name = nullptr;
  ASSERT_EQ(info->GetDocumentation(2, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), u"COUNT");
  SysFreeString(name);
  FUNCDESC* put = nullptr;
  // Index 2 is the propput. Its slot is 7 inherited from IDispatch plus member index 2, so 9,
  // which the loader reports as an offset of nine pointers.
  ASSERT_EQ(info->GetFuncDesc(2, &put), S_OK);
  EXPECT_EQ(put->invkind, INVOKE_PROPERTYPUT);
  EXPECT_EQ(put->oVft, static_cast<SHORT>(9 * sizeof(void*)));
  info->ReleaseFuncDesc(put);
}

// Each faulty source must fail with an exact "file:line:column: error:" message. Columns count
// from 1: in "library L {};" the name L sits at column 9.
TEST(Tlbc, FaultySourcesNameFileLineAndColumn) {
  const std::string lib = "[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n importlib(\"stdole2.tlb\");\n";
  const std::string itf = " [uuid(11111111-2222-3333-4444-555555555556), dual]\n interface I : IDispatch {\n";
  struct Case {
    std::string source;
    std::string error;
  } cases[] = {
      {"", "f.idl:1:1: error: no library is declared"},
      {"library L {};", "f.idl:1:9: error: library 'L' needs a uuid"},
      {"[uuid(1234)] library L {};", "f.idl:1:7: error: malformed GUID '1234'"},
      {"[uuid(11111111-2222-3333-4444-555555555555), color(red)] library L {};",
       "f.idl:1:46: error: attribute 'color' does not apply to a library"},
      {lib + " interface; };", "f.idl:4:11: error: expected the interface's name but found ';'"},
      {lib + itf + "  [id(1)] HRESULT Go(long x) };", "f.idl:6:30: error: expected ';' but found '}'"},
      {lib + itf + "  [id(1)] HRESULT Go(string x); }; };", "f.idl:6:22: error: unknown type 'string'"},
      {lib + itf + "  HRESULT Go(); }; };", "f.idl:6:11: error: member 'Go' needs an id"},
      {lib + itf + "  [id(1)] HRESULT A(); [id(1)] HRESULT B(); }; };", "f.idl:6:40: error: id 1 is used twice"},
      {lib + itf + "  [id(1)] HRESULT A([retval] long* p); }; };", "f.idl:6:36: error: retval parameter 'p' must be out"},
      {lib + itf + "  [id(1)] HRESULT A([out] long p); }; };", "f.idl:6:32: error: out parameter 'p' must be a pointer"},
      {lib + itf + "  [id(1)] HRESULT A([out, retval] long* p, long q); }; };",
       "f.idl:6:41: error: retval must be the last parameter"},
      {lib + itf + "  [id(1), propget] HRESULT A(long q); }; };", "f.idl:6:28: error: propget 'A' needs an out parameter last"},
      {lib + itf + "  [id(1)] long A(); }; };", "f.idl:6:11: error: members return HRESULT"},
      {lib + " coclass C { interface Nope; }; };", "f.idl:4:10: error: coclass 'C' needs a uuid"},
      {lib + " [uuid(11111111-2222-3333-4444-555555555557)] coclass C { interface Nope; }; };",
       "f.idl:4:69: error: unknown interface 'Nope'"},
      {"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary L {\n" + itf + " }; };",
       "f.idl:4:16: error: 'IDispatch' needs importlib(\"stdole2.tlb\")"},
      {lib + " importlib(\"other.tlb\"); };", "f.idl:4:12: error: cannot import 'other.tlb': only stdole2.tlb is known"},
      {lib + " /* open comment", "f.idl:4:2: error: unterminated comment"},
      {lib + " [helpstring(\"open)] coclass C {}; };", "f.idl:4:14: error: unterminated string"},
      {lib + " @", "f.idl:4:2: error: unexpected character '@'"},
      {lib + " [helpstring(\"a" + std::string(1, '\0') + "b\")] coclass C {}; };",
       "f.idl:4:16: error: a NUL character in a string"},
      {lib + " " + std::string(1, '\0'), "f.idl:4:2: error: unexpected character 0x00"},
      // What the loader would refuse is refused here, where it is written.
      {"[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary " + std::string(256, 'N') + " {};",
       "f.idl:2:9: error: name 'NNNNNNNNNNNNNNNN...' is longer than 255 characters"},
      {lib + itf + "  [id(1)] HRESULT " + std::string(300, 'm') + "(); }; };",
       "f.idl:6:19: error: name 'mmmmmmmmmmmmmmmm...' is longer than 255 characters"},
      {lib + itf + "  [id(1)] HRESULT M(long " + std::string(256, 'p') + "); }; };",
       "f.idl:6:26: error: name 'pppppppppppppppp...' is longer than 255 characters"},
      {lib + " [uuid(11111111-2222-3333-4444-555555555557)] coclass " + std::string(256, 'C') + " {}; };",
       "f.idl:4:55: error: name 'CCCCCCCCCCCCCCCC...' is longer than 255 characters"},
      {lib + " [helpstring(\"a\xC0\x80\")] coclass C {}; };", "f.idl:4:16: error: a string that is not valid UTF-8"},
      {lib + " [helpstring(\"\xED\xA0\x80\")] coclass C {}; };", "f.idl:4:15: error: a string that is not valid UTF-8"},
      {lib + " [helpstring(\"\xF4\x90\x80\x80\")] coclass C {}; };",
       "f.idl:4:15: error: a string that is not valid UTF-8"},
      {lib + " [helpstring(\"\x80\")] coclass C {}; };", "f.idl:4:15: error: a string that is not valid UTF-8"},
      {lib + " [helpstring(\"\xE2\x82\")] coclass C {}; };", "f.idl:4:15: error: a string that is not valid UTF-8"},
      {lib + " importlib(\"\xFF\"); };", "f.idl:4:13: error: a string that is not valid UTF-8"},
      {lib + itf + Members(4090, 7) + " }; };", "f.idl:5:12: error: interface 'I' needs 4097 table slots; at most 4096 fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::vector<unsigned char> out;
    std::string error;
    // Compile must refuse the source; the message alone carries the location.
    EXPECT_FALSE(tlbc::Compile(c.source, "f.idl", out, error));
    EXPECT_EQ(error, c.error);
  }
}

// Sources at the edges of what a type library holds compile into a library
// the runtime loads, with the names, texts and slots given.
TEST(Tlbc, WhatItCompilesLoadsAtTheLimits) {
  // 255 characters is the longest name accepted; 256 is refused in the faulty cases.
  const std::string longName(255, 'n');
  // The 4-byte form lies above U+FFFF, so it becomes a surrogate pair in UTF-16, and the
  // comparison below checks that pair.
  const std::string text = "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA4 \xEF\xBF\xBF";  // 2, 3 and 4-byte forms
  // IWide derives from IUnknown's 3 slots, and Members(4092) adds ids 1 to 4092. One more member
  // without an id is accepted, since the interface is not dual, giving 3 + 4093 = 4096 slots,
  // exactly the limit.
  const std::string source = "[uuid(11111111-2222-3333-4444-555555555555)]\nlibrary " + longName +
                             " {\n importlib(\"stdole2.tlb\");\n"
                             " [uuid(11111111-2222-3333-4444-555555555556), helpstring(\"" + text + "\")]\n"
                             " interface IWide : IUnknown {\n" + Members(4092) +
                             "  HRESULT " + std::string(255, 'M') + "([in] long " + std::string(255, 'P') + ");\n };\n};\n";
  std::vector<unsigned char> out;
  std::string error;
  ASSERT_TRUE(tlbc::Compile(source, "t.idl", out, error)) << error;
  quibtest::Ref<ITypeLib> lib;
  ASSERT_EQ(Load(out, lib.put()), S_OK);

  BSTR name = nullptr, doc = nullptr;
  // Index -1 asks for the library's own name.
  ASSERT_EQ(lib->GetDocumentation(-1, &name, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(name), std::u16string(longName.begin(), longName.end()));
  SysFreeString(name);
  // Index 0 is IWide, whose helpstring carries the multi-byte text.
  ASSERT_EQ(lib->GetDocumentation(0, nullptr, &doc, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(doc), u"\u00E9 \u20AC \U0001F3A4 \uFFFF");
  SysFreeString(doc);

  quibtest::Ref<ITypeInfo> info;
  ASSERT_EQ(lib->GetTypeInfo(0, info.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // The 4093 functions fill the table to 4096 pointer-sized slots.
  EXPECT_EQ(attr->cFuncs, 4093);
  EXPECT_EQ(attr->cbSizeVft, 4096 * sizeof(void*));
  info->ReleaseTypeAttr(attr);
  FUNCDESC* last = nullptr;
  // Index 4092 is the member without an id. Its slot is 3 + 4092 = 4095, the last one.
  ASSERT_EQ(info->GetFuncDesc(4092, &last), S_OK);
  EXPECT_EQ(last->oVft, static_cast<SHORT>(4095 * sizeof(void*)));
  BSTR names[2] = {};
  UINT count = 0;
  // GetNames returns the function's name and then its parameter's name, both of 255 characters.
  ASSERT_EQ(info->GetNames(last->memid, names, 2, &count), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(SysStringLen(names[0]), 255u);
  EXPECT_EQ(SysStringLen(names[1]), 255u);
  SysFreeString(names[0]);
  SysFreeString(names[1]);
  info->ReleaseFuncDesc(last);
}

}  // namespace
