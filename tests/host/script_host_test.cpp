// The script host in process, through its embedding interface: a probe object
// of the test's own (no type information) named as a global shows what the
// script's values become and how calls, errors and references go; the
// recorder, created by program identifier, shows the lifetime rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/automation.h"
#include "quib_test_support.h"
#include "script_host.h"

namespace {

using quibhost::script::RunOptions;
using quibhost::script::RunScript;
using quibhost::script::ScriptSource;

// Widens each byte to one unit, so only ASCII text comes through correctly.
std::u16string Wide16(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

// An automation object without type information. Members by id:
// 1 Value (get/put), 2 Echo(x) returns x, 3 TypeOf(x) returns x's VT,
// 4 Call(f, args...) calls f's member 0, 5 Fail() raises an exception,
// 6 ByRef() returns a reference, 7 Array() returns an array, 8 Child() a new probe.
class Probe final : public IDispatch {
 public:
  // Without a counter the probe belongs to the test and Release never deletes it. With a counter
  // it is a heap child that deletes itself at zero and lowers the counter.
  explicit Probe(int* liveChildren = nullptr) : liveChildren_(liveChildren) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // Only IUnknown and IDispatch are answered. Both return the same pointer and add a reference.
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IDispatch)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    *out = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  // count starts at 1, the creator's reference.
  ULONG AddRef() override { return ++count; }
  ULONG Release() override {
    ULONG left = --count;
    if (left == 0 && liveChildren_) {
      --*liveChildren_;
      delete this;
    }
    return left;
  }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  // Each call adds to lookups. ASCII letters of both names are upper-cased, so "value", "VALUE"
  // and "Value" all get id 1. The ids are the list index plus one. Only the first name is looked
  // up.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    ++lookups;
    static const char* const kNames[] = {"Value", "Echo", "TypeOf", "Call", "Fail", "ByRef", "Array", "Child"};
    std::u16string name(names[0]);
    for (char16_t& c : name)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    for (DISPID i = 0; i < 8; ++i) {
      std::u16string known = Wide16(kNames[i]);
      for (char16_t& c : known)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
      if (known == name) {
        ids[0] = i + 1;
        return S_OK;
      }
    }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  // Id 1 is the only property. Every other id answers only DISPATCH_METHOD.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result, EXCEPINFO* exception,
                 UINT* argError) override {
    if (result) VariantInit(result);
    if (id == 1) {
      if (flags & DISPATCH_PROPERTYPUT) {
        // A put must carry exactly one argument, named DISPID_PROPERTYPUT, as automation passes
        // property assignments.
        if (p->cArgs != 1 || p->cNamedArgs != 1 || p->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
          return DISP_E_PARAMNOTFOUND;
        ++puts;
        VariantClear(&value);
        return VariantCopy(&value, &p->rgvarg[0]);
      }
      // A get with arguments is refused.
      return p->cArgs ? DISP_E_BADPARAMCOUNT : VariantCopy(result, &value);
    }
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;  // the rest are methods
    switch (id) {
      case 2:
        if (p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        return VariantCopy(result, &p->rgvarg[0]);
      case 3:
        if (p->cArgs != 1) return DISP_E_BADPARAMCOUNT;
        // seen records each argument's type as it arrived, for
        // ValuesBecomeTheVariantsTheirKindAsks.
        seen.push_back(p->rgvarg[0].vt);
        result->vt = VT_I4;
        result->lVal = p->rgvarg[0].vt;
        return S_OK;
      case 4: {
        if (p->cArgs < 1) return DISP_E_BADPARAMCOUNT;
        // Automation passes arguments in reverse order, so the first one, f, is last. For Call(fn,
        // 2, 3): cArgs is 3 and rgvarg[2] is fn. rest keeps the same pointer with cArgs 2, so fn
        // gets 3 and 2 still reversed, which is a = 2 and b = 3.
        VARIANT& f = p->rgvarg[p->cArgs - 1];
        if (f.vt != VT_DISPATCH || !f.pdispVal) {
          // argError gets f's index in the reversed array.
          if (argError) *argError = p->cArgs - 1;
          return DISP_E_TYPEMISMATCH;
        }
        DISPPARAMS rest{p->cArgs > 1 ? p->rgvarg : nullptr, nullptr, p->cArgs - 1, 0};
        return f.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &rest, result, exception, argError);
      }
      case 5:
        // DISP_E_EXCEPTION tells the caller to read the record. The script sees scode 0x80070005
        // as the signed number -2147024891.
        if (exception) {
          *exception = EXCEPINFO{};
          exception->scode = static_cast<HRESULT>(0x80070005);
          std::u16string text = u"the probe refuses";
          exception->bstrDescription = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        }
        return DISP_E_EXCEPTION;
      case 6:
        // The result points at referenced, so the script reads 42.
        result->vt = VT_BYREF | VT_I4;
        result->plVal = &referenced;
        return S_OK;
      case 7:
        result->vt = 0x2000 | VT_I4;  // VT_ARRAY: the host refuses it without reading it
        result->byref = nullptr;
        return S_OK;
      // A child shares its parent's counter, or the probe's own children field if the probe has
      // none. The counter rises by one per child and falls when that child is deleted. The child
      // starts at count 1, the reference handed to the caller.
      case 8:
        if (liveChildren_) ++*liveChildren_;
        result->vt = VT_DISPATCH;
        result->pdispVal = new Probe(liveChildren_ ? liveChildren_ : &children);
        if (!liveChildren_) ++children;
        return S_OK;
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

  // The fields are public so the tests can read and set them directly.
  ULONG count = 1;
  int lookups = 0;
  int puts = 0;
  int children = 0;
  LONG referenced = 42;
  // Holds the last value put. The fixture clears it, because Probe has no destructor.
  VARIANT value{};
  std::vector<VARTYPE> seen;

 private:
  int* liveChildren_;
};

struct ScriptRun {
  int exitCode;
  std::string out, err;
};

class ScriptHostTest : public testing::Test {
 protected:
  ~ScriptHostTest() override { VariantClear(&probe_.value); }

  // Runs text with stdout and stderr in temporary files, the arguments "first" and "second", and
  // probe_ as the global "probe". The full name becomes "/scripts/" + name.
  ScriptRun Script(const std::string& text, const std::string& name = "test.js") {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    RunOptions options;
    options.out = out;
    options.err = err;
    options.arguments = {"first", "second"};
    options.namedObjects = {{"probe", &probe_}};
    ScriptRun run{RunScript(ScriptSource{name, "/scripts/" + name, text}, options), Read(out), Read(err)};
    std::fclose(out);
    std::fclose(err);
    return run;
  }

  // Rewinds first, because the run left the position at the end.
  static std::string Read(std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    return text;
  }

  Probe probe_;
};

// Each expression goes to TypeOf, which checks the variant type received, and to Echo, whose
// result is printed. 2147483647 is the largest VT_I4, so 2147483648 arrives as VT_R8. -0 also
// comes as VT_R8 and prints as 0. The date case passes new Date(0) only if the compared times are
// equal. Otherwise it passes false, and the VT_BOOL fails the type check.
TEST_F(ScriptHostTest, ValuesBecomeTheVariantsTheirKindAsks) {
  struct Case {
    const char* expression;
    VARTYPE vt;
    const char* back;  // what Echo returns, as the script prints it
  } cases[] = {
      {"42", VT_I4, "42 number"},
      {"-2147483648", VT_I4, "-2147483648 number"},
      {"2147483648", VT_R8, "2147483648 number"},
      {"1.5", VT_R8, "1.5 number"},
      {"-0", VT_R8, "0 number"},
      {"'text é ✓'", VT_BSTR, "text é ✓ string"},
      {"'\\ud83c\\udfb5'", VT_BSTR, "\xF0\x9F\x8E\xB5 string"},  // a pair of UTF-16 units both ways
      {"''", VT_BSTR, " string"},
      {"true", VT_BOOL, "true boolean"},
      {"false", VT_BOOL, "false boolean"},
      {"null", VT_NULL, "null object"},
      {"undefined", VT_EMPTY, "undefined undefined"},
      {"probe", VT_DISPATCH, "[object Object] object"},
      {"new Date(Date.UTC(2026, 0, 2, 12)).getTime() === probe.Echo(new Date(Date.UTC(2026, 0, 2, 12))).getTime() &&"
       " new Date(0)", VT_DATE, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    probe_.seen.clear();
    std::string text = std::string("probe.TypeOf(") + c.expression + "); var v = probe.Echo(" + c.expression +
                       "); WScript.Echo(v, typeof v);";
    ScriptRun run = Script(text);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(probe_.seen.size(), 1u);
    EXPECT_EQ(probe_.seen[0], c.vt);
    // The date case has an empty back, so only its type is checked.
    if (*c.back) {
      EXPECT_EQ(run.out, std::string(c.back) + "\n");
    }
  }
}

// The first put plus 100 in the loop make 101, and the last one leaves 99. 'echo' is found in any
// case and 'fly' is not. JSON.stringify gives {} because the object lists no members.
TEST_F(ScriptHostTest, PropertiesMethodsAndTheIdCache) {
  ScriptRun run = Script(
      "probe.value = 'kept'; WScript.Echo(probe.VALUE, probe.Value);\n"
      "for (var i = 0; i < 100; i++) probe.Value = i;\n"
      "WScript.Echo(probe.value, typeof probe.echo, probe.ECHO('x'), probe.ByRef());\n"
      "var f = probe.Echo; WScript.Echo(f(7));\n"
      "WScript.Echo('echo' in probe, 'fly' in probe, JSON.stringify(probe), String(probe));");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "kept kept\n99 function x 42\n7\ntrue false {} [object Object]\n");
  EXPECT_EQ(probe_.puts, 101);
  EXPECT_EQ(probe_.lookups, 6) << "one GetIDsOfNames per name and object, whatever its case: value, echo, byref, "
                                   "and fly, tojson, tostring, which fail and are asked again";
}

// The probe calls the function's member 0. The thrown Error arrives as 0x800A139E, which prints as
// -2146823266. A probe failure inside keeps the probe's own code and words.
TEST_F(ScriptHostTest, AFunctionPassedToAMemberIsCalledThroughItsDefaultMember) {
  ScriptRun run = Script(
      "WScript.Echo(probe.Call(function (a, b) { return a + b; }, 2, 3));\n"
      "WScript.Echo(probe.Call(function (s) { return s.toUpperCase(); }, 'abc'));\n"
      "try { probe.Call(function () { throw new Error('inside'); }); }\n"
      "catch (e) { WScript.Echo('caught', e.number, e.description); }\n"
      "try { probe.Call(function () { probe.Fail(); }); } catch (e) { WScript.Echo('caught', e.number, e.description); }");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // A script error's code travels through the exception record: 0x800A139E, else the inner call's.
  EXPECT_EQ(run.out, "5\nABC\ncaught -2146823266 Error: inside\ncaught -2147024891 the probe refuses\n");
}

// Each failure must be caught as an Error. The output must start with "true", the number and a
// space, and contain the description.
TEST_F(ScriptHostTest, FailuresAreErrorsWithNumberAndDescription) {
  struct Case {
    const char* call;
    const char* number;
    const char* description;
  } cases[] = {
      {"probe.Fail()", "-2147024891", "the probe refuses"},
      {"probe.Nothing()", "-2147352570", "'Nothing' is not a member of the object"},
      {"probe.Echo()", "-2147352562", "Echo: DISP_E_BADPARAMCOUNT, wrong number of arguments"},
      {"probe.Call(1)", "-2147352571", "Call: DISP_E_TYPEMISMATCH, argument type mismatch (argument 1)"},
      {"probe.Array()", "-2147352571", "the script host does not convert a array of variant type 3"},
      {"probe.Echo({})", "-2147352571", "Echo: argument 1: a script object (other than a function) has no automation value"},
      {"new ActiveXObject('No.Such.Class')", "-2147221005", "ActiveXObject: 'No.Such.Class' names no registered class"},
      {"new ActiveXObject(5)", "-2147352571", "the program identifier must be a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    ScriptRun run = Script(std::string("try { ") + c.call + "; WScript.Echo('no error'); } catch (e) {\n"
                     "  WScript.Echo(e instanceof Error, e.number, e.description); }");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind(std::string("true ") + c.number + " ", 0), 0u) << run.out;
    EXPECT_NE(run.out.find(c.description), std::string::npos) << run.out;
  }
}

// An uncaught error exits 1. stderr then starts with name(line, column), the message and the code.
// A thrown plain string gets no position.
TEST_F(ScriptHostTest, UncaughtErrorsAreReportedWithFileLineAndCode) {
  struct Case {
    const char* text;
    const char* report;
  } cases[] = {
      {"var a = 1;\n\nprobe.Fail();", "test.js(3, 1) error: the probe refuses (0x80070005)\n"},
      {"var a = 1;\nvar s = 'open\n", "test.js(2, 1) error: SyntaxError: unterminated string (0x800A03EA)\n"},
      {"\nnothing.here();", "test.js(2, 1) error: ReferenceError: identifier 'nothing' undefined (0x800A1391)\n"},
      {"function f() { return f() + 1; }\nf();", "test.js(1, 1) error: RangeError: callstack limit (0x800A001C)\n"},
      {"throw 'plain';", "test.js error: exception thrown and not caught: plain (0x800A139E)\n"},
      // Recursion through a member that calls back: the engine's native call limit, no crash.
      {"function f() { probe.Call(f); }\nf();", "test.js(1, 1) error: RangeError: C stack depth limit (0x800A001C)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptRun run = Script(c.text);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.substr(0, std::string(c.report).size()), c.report) << run.err;
  }
}

// Quit(3) ends the script with exit code 3, and the catch around it never runs. Sleep(-1) fails
// with -2147024809, the signed form of 0x80070057. The 30 ms sleep is checked against 25 to allow
// timer slack.
TEST_F(ScriptHostTest, TheHostObject) {
  ScriptRun run = Script(
      "WScript.Echo(WScript.ScriptName, WScript.ScriptFullName, WScript.Name);\n"
      "WScript.Echo(WScript.Arguments.length, WScript.Arguments.Count(), WScript.Arguments(0),"
      " WScript.Arguments.Item(1));\n"
      "try { WScript.Arguments(2); } catch (e) { WScript.Echo(e.number, e.description); }\n"
      "WScript.StdOut.Write('a'); WScript.StdOut.WriteLine('b'); WScript.StdErr.WriteLine('to err');\n"
      "var t = Date.now(); WScript.Sleep(30); WScript.Echo(Date.now() - t >= 25);\n"
      "WScript.Echo(WScript.Window > 0, WScript.Window === WScript.Window);\n"
      "try { WScript.Sleep(-1); } catch (e) { WScript.Echo(e.number); }\n"
      "try { WScript.Quit(3); } catch (e) { WScript.Echo('not reached'); }\n"
      "WScript.Echo('not reached either');");
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(run.out,
            "test.js /scripts/test.js quibhost\n2 2 first second\n"
            "-2146828279 WScript.Arguments: index 2 is out of range (there are 2 arguments)\n"
            "ab\ntrue\ntrue true\n-2147024809\n");
  EXPECT_EQ(run.err, "to err\n");
}

// 52 children are made. The 50 in the loop are dropped at once, and the 2 in the array are held to
// the end. liveChildren must be back at 0 and parent at its own single reference. probe_ is not
// named here, so its count must stay 1.
TEST_F(ScriptHostTest, ObjectsAreReleasedWhenDroppedAndAtTheEnd) {
  int liveChildren = 0;
  Probe parent(&liveChildren);
  parent.count = 1;
  std::FILE* out = std::tmpfile();
  RunOptions options;
  options.out = out;
  options.err = out;
  options.namedObjects = {{"parent", &parent}};
  options.prepare = [](duk_hthread*) {};
  std::string text =
      "for (var i = 0; i < 50; i++) parent.Child();\n"  // each dropped at once
      "var kept = [parent.Child(), parent.Child()];\n"
      "WScript.Echo('done');";
  int code = RunScript(ScriptSource{"t.js", "/t.js", text}, options);
  std::fclose(out);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(liveChildren, 0);
  EXPECT_EQ(parent.count, 1u) << "the script's references to a named object are all released";
  EXPECT_EQ(probe_.count, 1u);
}

// The library registers its classes. Then the script creates the recorder twice, once with an
// event prefix, disconnects and reconnects it, and ends with an uncaught error. "1 0" shows only
// the initialized recorder is active. canUnloadNow must still be S_OK, so every reference the
// script took was released.
TEST_F(ScriptHostTest, AfterARecorderScriptTheLibraryCanUnload) {
  quibtest::LoadedLibrary library;
  ASSERT_NE(library.module, nullptr);
  auto registerServer = library.Proc<HRESULT()>(u"DllRegisterServer");
  ASSERT_EQ(registerServer(), S_OK);
  ScriptRun run = Script(
      "function rec_OnMessage(m, w, l) {}\n"
      "var rec = WScript.CreateObject('QuibVoiceRec.quibVoiceRec', 'rec_');\n"
      "var other = new ActiveXObject('QuibVoiceRec.quibVoiceRec');\n"
      "rec.Init('unused.wav', WScript.Window, 0); WScript.Echo(rec.Active, other.Active);\n"
      "WScript.Sleep(10); WScript.DisconnectObject(rec); WScript.ConnectObject(rec, 'rec_');\n"
      "rec.Discard();\n"
      "throw new Error('ends with an error: still released');");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "1 0\n");
  EXPECT_EQ(library.canUnloadNow(), S_OK) << "a reference the script took is still held";
}

}  // namespace
