// Whole script runs: root sections, expansion before interpretation, and the
// undo pass of a section that fails during registration.
#include "registration/script_runner.h"

#include <gtest/gtest.h>
#include <quibtest/core.h>

#include <string>

#include "platform/automation.h"
#include "quib_test_support.h"
#include "registry_snapshot.h"

namespace {

using quibtest::PutKey;
using quibtest::RegistryLines;
using quibtest::Snapshot;

// Run parses the text against map_. map_ lives for the whole test, so replacements added before a
// run apply to it.
class ScriptRuns : public quibtest::InMemoryRegistry {
 protected:
  HRESULT Run(const std::u16string& text, BOOL registerEntries) {
    RegistryScriptParser parser{nullptr, &map_};
    return RunScript(parser, text.c_str(), registerEntries);
  }
  ReplacementMap map_;
};

// A script, its expected HRESULT and the expected lines under HKEY_CURRENT_USER afterwards.
struct Case {
  const char* name;
  std::u16string text;
  HRESULT result;
  RegistryLines after;
};

TEST_F(ScriptRuns, RootSections) {
  // %Empty% expands to nothing, and a text that becomes empty succeeds like an empty one.
  ASSERT_EQ(map_.Add(u"Empty", u""), S_OK);
  // Whitespace alone fails while an empty text succeeds. A stray brace fails after the first
  // section was kept. A missing placeholder anywhere fails before any section runs, because the
  // whole text is expanded first.
  const Case cases[] = {
      {"empty text", u"", S_OK, {}},
      {"text that expands to nothing", u"%Empty%", S_OK, {}},
      {"whitespace only", u" \r\n\t", DISP_E_EXCEPTION, {}},
      {"one section", u"HKCU\r\n{\r\n\tA\r\n}\r\n", S_OK, {"A"}},
      {"whitespace after the last section", u"HKCU { A } \r\n\t ", S_OK, {"A"}},
      {"two sections", u"HKCU { A } hkey_current_user { B }", S_OK, {"A", "B"}},
      {"quoted root name", u"'HKCU' { A }", S_OK, {"A"}},
      {"'{x' opens the block", u"HKCU {x A }", S_OK, {"A"}},
      {"'}x' closes it", u"HKCU { A }x", S_OK, {"A"}},
      {"root written against its brace", u"HKCR{ A }", DISP_E_EXCEPTION, {}},
      {"unknown root", u"HKXX { A }", DISP_E_EXCEPTION, {}},
      {"no block after the root", u"HKCU A }", DISP_E_EXCEPTION, {}},
      {"root only", u"HKCU", DISP_E_EXCEPTION, {}},
      {"stray brace after the last section", u"HKCU { A } }", DISP_E_EXCEPTION, {"A"}},
      {"unclosed block", u"HKCU { A", DISP_E_EXCEPTION, {}},
      {"expansion fails before anything is written", u"HKCU { A } HKCU { %Missing% }", DISP_E_EXCEPTION, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty registry, since cases would otherwise see each other's keys.
    quibtest::UseRegistry(":memory:");
    EXPECT_EQ(Run(c.text, TRUE), c.result);
    EXPECT_EQ(Snapshot(), c.after);
  }
}

TEST_F(ScriptRuns, SectionsReachTheirOwnRoots) {
  ASSERT_EQ(Run(u"HKCR { A } HKLM { B } HKU { C } HKCU { D }", TRUE), S_OK);
  EXPECT_EQ(Snapshot(HKEY_CLASSES_ROOT), (RegistryLines{"A"}));
  EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE), (RegistryLines{"B"}));
  EXPECT_EQ(Snapshot(HKEY_USERS), (RegistryLines{"C"}));
  EXPECT_EQ(Snapshot(HKEY_CURRENT_USER), (RegistryLines{"D"}));
  // Unregistering the same script empties all four roots.
  ASSERT_EQ(Run(u"HKCR { A } HKLM { B } HKU { C } HKCU { D }", FALSE), S_OK);
  for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS})
    EXPECT_TRUE(Snapshot(root).empty());
}

TEST_F(ScriptRuns, AFailingSectionIsUndoneAndEarlierOnesStay) {
  PutKey(HKEY_CURRENT_USER, u"Existing", u"e");
  const std::u16string script =
      u"HKCU\r\n{\r\n\tFirst = s 'one'\r\n}\r\n"
      u"HKCU\r\n{\r\n\tSecond = s 'two'\r\n\t{\r\n\t\tInner = d 5\r\n\t}\r\n\tExisting = s 'e'\r\n"
      u"\tBroken = q 'x'\r\n\tNever\r\n}\r\n";
  // First is kept because its section finished. In the failing second section, Second and Inner
  // are undone and Never is not reached.
  EXPECT_EQ(Run(script, TRUE), DISP_E_EXCEPTION);
  // The key that was there before the run stays.
  EXPECT_EQ(Snapshot(), (RegistryLines{"Existing", "Existing @ = S:e", "First", "First @ = S:one"}));
}

TEST_F(ScriptRuns, AFailedSectionLeavesTheRegistryAsItWasBeforeTheSection) {
  // Nests `last` inside the given number of blocks named L0, L1, …. For example, deep(1, u"X")
  // gives "HKCU { L0 { X } }".
  auto deep = [](int levels, const std::u16string& last) {
    std::u16string text = u"HKCU { ";
    for (int i = 0; i < levels; ++i) text += u"L" + quibtest::Wide(std::to_string(i)) + u" { ";
    text += last;
    for (int i = 0; i < levels; ++i) text += u" }";
    return text + u" }";
  };
  // Each case rewrites, deletes or replaces pre-existing keys before it fails. The undo must
  // restore every one of them, and an odd-length binary value fails with E_FAIL rather than
  // DISP_E_EXCEPTION.
  const Case cases[] = {
      {"a value failing after keys it named", u"HKCU { A = s 'a' B = b abc After = s 'a' }", E_FAIL, {}},
      {"a syntax error inside a block", u"HKCU { K { S val V s 'v' } }", DISP_E_EXCEPTION, {}},
      {"a failure deep down", deep(200, u"X = q 'y'"), DISP_E_EXCEPTION, {}},
      {"an unclosed block deep down", deep(50, u"X { "), DISP_E_EXCEPTION, {}},
      {"a forced removal before the failure", u"HKCU { ForceRemove Tree { New } Broken = q 'x' }",
       DISP_E_EXCEPTION, {}},
      {"a deletion before the failure", u"HKCU { Delete Tree After { Broken = q 'x' } }", DISP_E_EXCEPTION, {}},
      {"values rewritten before the failure", u"HKCU { After = s 'changed' { val N = d 7 } Broken = q }",
       DISP_E_EXCEPTION, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quibtest::UseRegistry(":memory:");
    // The same three keys before each case, so the snapshot taken afterwards has something to
    // compare against.
    PutKey(HKEY_CURRENT_USER, u"After", u"a");
    PutKey(HKEY_CURRENT_USER, u"Tree\\Sub\\Leaf", u"leaf", u"named");
    PutKey(HKEY_CURRENT_USER, u"Untouched", u"u");
    const RegistryLines before = Snapshot();
    EXPECT_EQ(Run(c.text, TRUE), c.result);
    EXPECT_EQ(Snapshot(), before);
  }
}

// An empty key name would name the parent itself: "Delete ''" under HKCR
// would wipe the whole root. It is a syntax error in either mode, and nothing
// is deleted.
TEST_F(ScriptRuns, AnEmptyKeyNameIsASyntaxError) {
  // '%APPKEY%' expands to an empty name, which is refused like a literal ''.
  ASSERT_EQ(map_.Add(u"APPKEY", u""), S_OK);
  const std::u16string scripts[] = {
      u"HKCR { Delete '' }",
      u"HKCR { ForceRemove '' }",
      u"HKCR { ForceRemove '%APPKEY%' }",
      u"HKCR { NoRemove '' { } }",
      u"HKCR { '' }",
      u"HKCR { '' = s 'value' }",
      u"HKCR { NoRemove CLSID { Delete '' } }",
      u"HKCR { NoRemove CLSID { ForceRemove '' { } } }",
  };
  for (const std::u16string& script : scripts) {
    for (BOOL registerEntries : {TRUE, FALSE}) {
      SCOPED_TRACE(quibtest::Narrow(script) + (registerEntries ? " (register)" : " (unregister)"));
      quibtest::UseRegistry(":memory:");
      // CLSID and Other give a deletion of the whole root something to wipe, so any such deletion
      // would show in the snapshot.
      PutKey(HKEY_CLASSES_ROOT, u"CLSID\\{0000}\\InprocServer32", u"lib.so");
      PutKey(HKEY_CLASSES_ROOT, u"Other", u"o");
      const RegistryLines before = Snapshot(HKEY_CLASSES_ROOT);
      EXPECT_EQ(Run(script, registerEntries), DISP_E_EXCEPTION);
      EXPECT_EQ(Snapshot(HKEY_CLASSES_ROOT), before);
    }
  }
}

TEST_F(ScriptRuns, UnregisterStopsAtTheFirstFailureWithoutUndo) {
  PutKey(HKEY_CURRENT_USER, u"A");
  PutKey(HKEY_CURRENT_USER, u"C");
  // A is deleted, B\X is refused as a key name, and the third section never runs. A is not
  // restored.
  EXPECT_EQ(Run(u"HKCU { A } HKCU { B\\X } HKCU { C }", FALSE), DISP_E_EXCEPTION);
  EXPECT_EQ(Snapshot(), (RegistryLines{"C"}));
}

TEST_F(ScriptRuns, ModulePathWithAnApostropheArrivesUnchanged) {
  const std::u16string path = u"\\Storage\\Today's Notes\\quibVoiceRec.dll";
  // Twice the path length plus one is enough even if every character were an apostrophe that gets
  // doubled.
  std::u16string escaped(2 * path.size() + 1, u'\0');
  EscapeSingleQuotes(escaped.data(), path.c_str());
  ASSERT_EQ(std::u16string(escaped.c_str()), u"\\Storage\\Today''s Notes\\quibVoiceRec.dll");
  ASSERT_EQ(map_.Add(u"Module", escaped.c_str()), S_OK);
  // %MODULE% finds the replacement added as "Module", and the doubled apostrophe is read back as
  // one.
  ASSERT_EQ(Run(u"HKCU { InprocServer32 = s '%MODULE%' }", TRUE), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"InprocServer32", "InprocServer32 @ = S:" + quibtest::Narrow(path)}));
}

TEST_F(ScriptRuns, APercentInAKeyNameIsAPlaceholderToo) {
  ASSERT_EQ(map_.Add(u"Name", u"Real"), S_OK);
  // %Name% expands in an unquoted key name, and '100%%' in a quoted name yields a single '%'.
  ASSERT_EQ(Run(u"HKCU { %Name% { '100%%' } }", TRUE), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"Real", "Real\\100%"}));
}

TEST_F(ScriptRuns, NoMemoryForTheTokenBufferFailsBeforeAnything) {
  // Failing the first Object allocation gives E_FAIL and leaves the registry empty.
  quibtest::FailAllocation(quibtest::Allocator::Object, 1);
  EXPECT_EQ(Run(u"HKCU { A }", TRUE), E_FAIL);
  quibtest::ClearAllocationFaults();
  EXPECT_TRUE(Snapshot().empty());
}

// Every allocation of a run failing in turn: the run reports a failure or
// completes, and nothing stays allocated.
TEST_F(ScriptRuns, AllocationFailuresLeakNothing) {
  // The script exercises a string default, a nested binary named value and a dword, so each kind
  // of write is reached by some failing allocation.
  const std::u16string script = u"HKCU { A = s 'a' { val N = b 0a0b } B = d 3 }";
  // Each allocator in turn, with only one request failing per pass.
  for (quibtest::Allocator allocator : {quibtest::Allocator::Object, quibtest::Allocator::TaskMemory}) {
    for (unsigned nth = 1;; ++nth) {
      SCOPED_TRACE(testing::Message() << "allocator " << static_cast<int>(allocator) << ", request " << nth);
      quibtest::UseRegistry(":memory:");
      const std::size_t objects = quibtest::LiveAllocations(quibtest::Allocator::Object);
      const std::size_t task = quibtest::LiveAllocations(quibtest::Allocator::TaskMemory);
      quibtest::FailAllocation(allocator, nth);
      const HRESULT hr = Run(script, TRUE);
      quibtest::ClearAllocationFaults();
      SetErrorInfo(0, nullptr);  // a failed run leaves its report for the caller to take
      EXPECT_EQ(quibtest::LiveAllocations(quibtest::Allocator::Object), objects);
      EXPECT_EQ(quibtest::LiveAllocations(quibtest::Allocator::TaskMemory), task);
      if (hr == S_OK) {
        EXPECT_EQ(Snapshot(), (RegistryLines{"A", "A @ = S:a", "A @N = T3:0A0B", "B", "B @ = D:3"}));
        break;
      }
      // Only these two results are allowed for an allocation failure, and whatever the run wrote
      // must be undone.
      EXPECT_TRUE(hr == E_FAIL || hr == E_OUTOFMEMORY) << std::hex << hr;
      EXPECT_TRUE(Snapshot().empty()) << "a failed registration is undone";
      ASSERT_LT(nth, 100u);
    }
  }
}

}  // namespace
