// Registry-script statements in register and unregister mode, over an
// in-memory registry. Each block is applied under HKEY_CURRENT_USER.
#include "registration/script_statements.h"

#include <gtest/gtest.h>
#include <quibtest/core.h>

#include <pthread.h>

#include <functional>
#include <string>

#include "registration/script_tokenizer.h"
#include "registry_snapshot.h"

namespace {

using quibtest::PutKey;
using quibtest::RegistryLines;
using quibtest::Snapshot;

// Named values for ApplyBlock's registerMode argument.
constexpr bool kRegister = true;
constexpr bool kUnregister = false;

class Statements : public quibtest::InMemoryRegistry {
 protected:
  // Applies "{ body }" under parent; on success the block's "}" must be the
  // token in hand and only "rest" may be left of the text.
  HRESULT Apply(const std::u16string& body, bool registerMode, bool skipMode = false,
                HKEY parent = HKEY_CURRENT_USER) {
    // Wraps body in braces with " rest" after them. ReadToken consumes the "{", so ApplyBlock
    // starts with the opening brace as the token in hand and position just past it.
    std::u16string text = u"{\r\n" + body + u"\r\n} rest";
    LPCWSTR position = text.c_str();
    // A token buffer of kTokenCapacity characters, the same size the test with its own buffer
    // uses.
    std::u16string token(kTokenCapacity, u'\0');
    EXPECT_EQ(ReadToken(position, token.data()), S_OK);
    HRESULT hr = ApplyBlock(position, token.data(), parent, registerMode, skipMode);
    if (hr == S_OK) {
      EXPECT_EQ(std::u16string(token.c_str()), u"}");
      EXPECT_EQ(std::u16string(position), u" rest");
    }
    return hr;
  }
};

struct Case {
  const char* name;
  std::u16string body;
  HRESULT result;
  RegistryLines after;
};

// ---- Register mode: keys and default values

TEST_F(Statements, RegisterCreatesKeysWithTheirDefaultValues) {
  // C and D are keys with no value clause. D follows the closing brace of A's block, so it is
  // created directly under HKEY_CURRENT_USER.
  ASSERT_EQ(Apply(u"A = s 'quib Class'\r\n{\r\n\tB = s 'inner'\r\n\t{\r\n\t}\r\n\tC\r\n}\r\nD", kRegister), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"A", "A @ = S:quib Class", "A\\B", "A\\B @ = S:inner", "A\\C", "D"}));
}

TEST_F(Statements, RegisterOpensExistingKeysAndOverwritesTheirValues) {
  PutKey(HKEY_CURRENT_USER, u"A", u"old");
  PutKey(HKEY_CURRENT_USER, u"A", u"named", u"N");
  PutKey(HKEY_CURRENT_USER, u"A\\Keep");
  // "a" opens the existing A regardless of case, and the key keeps its stored spelling. Both
  // values are overwritten, and A\Keep, which the script does not name, stays.
  ASSERT_EQ(Apply(u"a = s 'new' { val N = s 'renamed' }", kRegister), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"A", "A @ = S:new", "A @N = S:renamed", "A\\Keep"}));
}

TEST_F(Statements, RegisterKeyNameWithBackslashFails) {
  // A backslash makes a key name fail in every form, quoted or after a keyword, and nothing is
  // written.
  const Case cases[] = {
      {"key statement", u"A\\B = s 'v'", DISP_E_EXCEPTION, {}},
      {"after ForceRemove", u"ForceRemove A\\B", DISP_E_EXCEPTION, {}},
      {"after Delete", u"Delete A\\B", DISP_E_EXCEPTION, {}},
      {"quoted", u"'A\\B'", DISP_E_EXCEPTION, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Apply(c.body, kRegister), c.result);
    EXPECT_EQ(Snapshot(), c.after);
  }
}

TEST_F(Statements, ABlockNeedsExactlyABraceAfterAKeyInRegisterMode) {
  // "{x" is no block opener here: it is read as the next key statement.
  ASSERT_EQ(Apply(u"A {x", kRegister), S_OK);
  // A becomes a key and "{x" becomes a second key named "{x", both directly under
  // HKEY_CURRENT_USER.
  EXPECT_EQ(Snapshot(), (RegistryLines{"A", "{x"}));
}

// ---- Register mode: values

TEST_F(Statements, ValuesOfEveryKindInAnyCase) {
  // Type letters match in either case. A d value must be a decimal from 0 to 4294967295, and a b
  // value needs an even number of digits. A non-hex digit counts as 0, so "0g" gives byte 00. The
  // '=' must be a token of its own.
  const Case cases[] = {
      {"S", u"val V = S 'text'", S_OK, {"@V = S:text"}},
      {"s", u"val V = s 'text'", S_OK, {"@V = S:text"}},
      {"empty string", u"val V = s ''", S_OK, {"@V = S:"}},
      {"quoted name", u"val 'my value' = s x", S_OK, {"@my value = S:x"}},
      {"D", u"val V = D 42", S_OK, {"@V = D:42"}},
      {"d, largest", u"val V = d 4294967295", S_OK, {"@V = D:4294967295"}},
      {"d, zero", u"val V = d 0", S_OK, {"@V = D:0"}},
      {"B", u"val V = B 0a1B", S_OK, {"@V = T3:0A1B"}},
      {"b, not hex", u"val V = b 0g", S_OK, {"@V = T3:00"}},
      {"b, empty", u"val V = b ''", S_OK, {"@V = T3:"}},
      {"b, odd", u"val V = b abc", E_FAIL, {}},
      {"d, too large", u"val V = d 4294967296", DISP_E_EXCEPTION, {}},
      {"d, not a number", u"val V = d 12x", DISP_E_EXCEPTION, {}},
      {"d, empty", u"val V = d ''", DISP_E_EXCEPTION, {}},
      {"unknown type letter", u"val V = x 'v'", DISP_E_EXCEPTION, {}},
      {"type word", u"val V = sz 'v'", DISP_E_EXCEPTION, {}},
      {"no '='", u"val V s 'v'", DISP_E_EXCEPTION, {}},
      {"type glued to '=' is not read", u"val V =s 'v'", DISP_E_EXCEPTION, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quibtest::UseRegistry(":memory:");
    EXPECT_EQ(Apply(c.body, kRegister), c.result);
    RegistryLines expected;
    // Values written directly to HKEY_CURRENT_USER have an empty key path, so their snapshot lines
    // begin with " @".
    for (const std::string& line : c.after) expected.insert(" " + line);
    EXPECT_EQ(Snapshot(), expected);
  }
}

TEST_F(Statements, ValueNamesLongerThan259CharactersAreRefused) {
  // 259 characters is the longest accepted name, quoted or not. The second 259-character write
  // replaced the first one's value.
  const std::u16string name259(259, u'v'), name260(260, u'v');
  EXPECT_EQ(Apply(u"val " + name259 + u" = s x", kRegister), S_OK);
  EXPECT_EQ(Apply(u"val '" + name259 + u"' = s y", kRegister), S_OK);
  EXPECT_EQ(Apply(u"val " + name260 + u" = s x", kRegister), DISP_E_EXCEPTION);
  EXPECT_EQ(Apply(u"val '" + name260 + u"' = s x", kRegister), DISP_E_EXCEPTION);
  EXPECT_EQ(Snapshot(), (RegistryLines{" @" + std::string(259, 'v') + " = S:y"}));
}

TEST_F(Statements, ValueStatementsWriteToTheBlocksParent) {
  // Val statements inside A's block write to A. B gets its own default value and an empty block.
  ASSERT_EQ(Apply(u"A { val N = s 'in A' B = s 'b' { } val M = d 7 }", kRegister), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"A", "A @N = S:in A", "A @M = D:7", "A\\B", "A\\B @ = S:b"}));
}

// ---- Register mode: the current key after value and Delete statements

TEST_F(Statements, ABlockAfterAValueOrDeleteStatementOpensUnderTheCurrentKey) {
  // A is the last key statement, and it stays the current key through the value statement and the
  // Delete of the missing X. Both blocks therefore open under A, while val N itself writes to
  // HKEY_CURRENT_USER.
  ASSERT_EQ(Apply(u"A val N = s 'v' { B } Delete X = s 'x' { C }", kRegister), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"A", " @N = S:v", "A\\B", "A\\C"}));
}

TEST_F(Statements, ABlockWithNoCurrentKeyCannotCreateKeys) {
  // With no key named yet, the block that names B fails. The value written earlier stays, because
  // ApplyBlock does not undo its own work.
  EXPECT_EQ(Apply(u"val N = s 'v' { B }", kRegister), DISP_E_EXCEPTION);
  EXPECT_EQ(Snapshot(), (RegistryLines{" @N = S:v"}));
  quibtest::UseRegistry(":memory:");
  // Values written under no key are dropped; the block still succeeds.
  EXPECT_EQ(Apply(u"val N = s 'v' { val M = s 'w' }", kRegister), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{" @N = S:v"}));
}

// ---- Register mode: forced deletions

TEST_F(Statements, ForceRemoveReplacesTheWholeSubtree) {
  PutKey(HKEY_CURRENT_USER, u"X", u"old");
  PutKey(HKEY_CURRENT_USER, u"X\\Old\\Deep", u"deep");
  PutKey(HKEY_CURRENT_USER, u"X", u"named", u"N");
  // The old default value, the named value and the Old\Deep subtree all go, and only what the
  // statement writes remains.
  ASSERT_EQ(Apply(u"ForceRemove X = s 'v' { Y = s 'w' }", kRegister), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"X", "X @ = S:v", "X\\Y", "X\\Y @ = S:w"}));
}

TEST_F(Statements, ForceRemoveOfAMissingKeyCreatesIt) {
  // The keyword matches in lowercase too.
  ASSERT_EQ(Apply(u"forceremove X", kRegister), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"X"}));
}

TEST_F(Statements, ForcedDeletionsSpareProtectedKeyNames) {
  PutKey(HKEY_CURRENT_USER, u"CLSID\\Keep");
  PutKey(HKEY_CURRENT_USER, u"TypeLib\\Keep");
  // CLSID and TypeLib, in any case, keep their subkeys under both ForceRemove and Delete.
  ASSERT_EQ(Apply(u"ForceRemove CLSID { } ForceRemove typelib Delete clsid Delete TYPELIB", kRegister), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"CLSID", "CLSID\\Keep", "TypeLib", "TypeLib\\Keep"}));
}

TEST_F(Statements, DeleteRemovesTheSubtreeAndCreatesNothing) {
  PutKey(HKEY_CURRENT_USER, u"X\\Sub", u"sub");
  PutKey(HKEY_CURRENT_USER, u"Keep");
  // Delete removes X with its subtree and ignores its value clause. Deleting the absent Missing is
  // not an error.
  ASSERT_EQ(Apply(u"Delete X = s 'dropped' Z = s 'z' delete Missing", kRegister), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"Keep", "Z", "Z @ = S:z"}));
}

// ---- Block structure

TEST_F(Statements, MissingTokensFail) {
  // Each body ends without a closing brace, and every case must fail the same way in both modes.
  const Case cases[] = {
      {"value missing at the end", u"A = s", DISP_E_EXCEPTION, {}},
      {"type missing at the end", u"A =", DISP_E_EXCEPTION, {}},
      {"name missing after Val", u"val", DISP_E_EXCEPTION, {}},
      {"name missing after ForceRemove", u"ForceRemove", DISP_E_EXCEPTION, {}},
      {"unterminated quote", u"A = s 'v", DISP_E_EXCEPTION, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the closing brace that Apply adds.
    std::u16string text = u"{ " + c.body;
    for (bool mode : {kRegister, kUnregister}) {
      LPCWSTR position = text.c_str();
      WCHAR token[kTokenCapacity];
      ASSERT_EQ(ReadToken(position, token), S_OK);
      EXPECT_EQ(ApplyBlock(position, token, HKEY_CURRENT_USER, mode, false), c.result);
    }
  }
}

TEST_F(Statements, ABlockEndsAtATokenBeginningWithABrace) {
  // The block ends at the token "}x". That whole token is left in hand, and position stops just
  // after it.
  std::u16string text = u"{ A }x B";
  LPCWSTR position = text.c_str();
  WCHAR token[kTokenCapacity];
  ASSERT_EQ(ReadToken(position, token), S_OK);
  ASSERT_EQ(ApplyBlock(position, token, HKEY_CURRENT_USER, kRegister, false), S_OK);
  EXPECT_EQ(std::u16string(token), u"}x");
  EXPECT_EQ(std::u16string(position), u" B");
}

// Returns n keys named K, each nested in the one before. For example, Nested(2) gives "K {\r\nK
// {\r\n}\r\n}\r\n", which makes K and K\K.
std::u16string Nested(int levels) {
  std::u16string text;
  for (int i = 0; i < levels; ++i) text += u"K {\r\n";
  for (int i = 0; i < levels; ++i) text += u"}\r\n";
  return text;
}

TEST_F(Statements, BlocksNestAtMost512Deep) {
  // The outer block is level 1; Nested(n) adds n levels below it.
  EXPECT_EQ(Apply(Nested(kMaxBlockDepth - 1), kRegister), S_OK);
  // Nested(kMaxBlockDepth - 1) makes one key per level: K, K\K, and so on.
  EXPECT_EQ(Snapshot().size(), static_cast<std::size_t>(kMaxBlockDepth - 1));
  EXPECT_EQ(Apply(Nested(kMaxBlockDepth - 1), kUnregister), S_OK);
  EXPECT_TRUE(Snapshot().empty());

  // One more level fails in both modes, and so does a far deeper text in unregister mode.
  EXPECT_EQ(Apply(Nested(kMaxBlockDepth), kRegister), DISP_E_EXCEPTION);
  EXPECT_EQ(Apply(Nested(kMaxBlockDepth), kUnregister), DISP_E_EXCEPTION);
  EXPECT_EQ(Apply(Nested(100000), kUnregister), DISP_E_EXCEPTION);
}

// The smallest usual thread stack: the device platform's and musl's threads
// get 128 KiB or less by default. Sanitizers make every frame several times
// larger, so their builds get more; so does clang's unoptimised code for ARM,
// whose frames on this path are twice the size of x86's (optimised, they fit).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSmallThreadStack = 512 * 1024;
#elif (defined(__aarch64__) || defined(__arm__)) && !defined(__OPTIMIZE__)
constexpr std::size_t kSmallThreadStack = 384 * 1024;
#else
constexpr std::size_t kSmallThreadStack = 128 * 1024;
#endif

// Runs work on a thread of kSmallThreadStack bytes (an overflow kills the test).
void OnSmallStack(const std::function<void()>& work) {
  // The stack size is set through the thread attributes. work is called through a pointer on the
  // new thread, and the join keeps work alive until the call returns.
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kSmallThreadStack), 0);
  pthread_t thread;
  // A captureless lambda converts to the plain function pointer that pthread_create takes.
  auto body = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  // pthread_create takes void*, so the const is cast away. body only calls work, through a const
  // pointer.
  ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST_F(Statements, TheDeepestBlocksAndTreesFitASmallThreadStack) {
  // The deepest accepted nesting, a forced removal of that whole tree, an unregister of it and
  // both refusals all run on the small stack.
  OnSmallStack([&] {
    EXPECT_EQ(Apply(Nested(kMaxBlockDepth - 1), kRegister), S_OK);
    EXPECT_EQ(Apply(u"ForceRemove K { }", kRegister), S_OK) << "a forced removal of the deepest tree";
    EXPECT_EQ(Snapshot(), (RegistryLines{"K"}));
    EXPECT_EQ(Apply(Nested(kMaxBlockDepth - 1), kRegister), S_OK);
    // The missing value is skipped, then the whole 511-level tree is deleted from the deepest key
    // upward.
    EXPECT_EQ(Apply(u"Val x = s 'v' " + Nested(kMaxBlockDepth - 1), kUnregister), S_OK);
    EXPECT_TRUE(Snapshot().empty());
    EXPECT_EQ(Apply(Nested(kMaxBlockDepth), kRegister), DISP_E_EXCEPTION);
    EXPECT_EQ(Apply(Nested(kMaxBlockDepth), kUnregister), DISP_E_EXCEPTION);
  });
}

// ---- Unregister mode

TEST_F(Statements, UnregisterDeletesEmptyKeysBeforeTheirBlocks) {
  struct Setup {
    const char16_t* value;
    const char16_t* valueName;
  };
  // No value, a default value, and a named value called "Default", which KeyHasValues counts as
  // the default. InprocServer32 goes in all three.
  const Setup setups[] = {{nullptr, nullptr}, {u"x", nullptr}, {u"x", u"Default"}};
  for (const Setup& s : setups) {
    SCOPED_TRACE(s.valueName ? "value named Default" : s.value ? "default value" : "no value");
    quibtest::UseRegistry(":memory:");
    PutKey(HKEY_CURRENT_USER, u"InprocServer32", s.value, s.valueName);
    PutKey(HKEY_CURRENT_USER, u"TypeLib", u"y");
    PutKey(HKEY_CURRENT_USER, u"Keep", u"k");
    // Gone and the value N are missing and skipped. InprocServer32 and TypeLib go, since neither
    // is left with subkeys or with values other than the default.
    ASSERT_EQ(Apply(u"InprocServer32 = s 'x' { Gone { } val N = s 'n' } TypeLib = s 'y'", kUnregister), S_OK);
    EXPECT_EQ(Snapshot(), (RegistryLines{"Keep", "Keep @ = S:k"}));
  }
}

TEST_F(Statements, UnregisterKeepsAKeyThatStillHasSubkeys) {
  PutKey(HKEY_CURRENT_USER, u"A", u"a");
  PutKey(HKEY_CURRENT_USER, u"A", u"n", u"N");
  PutKey(HKEY_CURRENT_USER, u"A\\Gone", u"g");
  PutKey(HKEY_CURRENT_USER, u"A\\Unnamed");
  // Gone is deleted, but A keeps its unnamed subkey, so A stays with both its values.
  ASSERT_EQ(Apply(u"A = s 'a' { Gone = s 'g' }", kUnregister), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"A", "A @ = S:a", "A @N = S:n", "A\\Unnamed"}));
}

// A subkey bearing the key's own name is left alone like any other.
TEST_F(Statements, UnregisterLeavesAllSubkeysOfAKeptKey) {
  PutKey(HKEY_CURRENT_USER, u"A\\A\\Deep");
  PutKey(HKEY_CURRENT_USER, u"A\\Other");
  PutKey(HKEY_CURRENT_USER, u"CLSID\\CLSID");
  const RegistryLines before = Snapshot();
  // Empty blocks name no subkeys, so A and CLSID keep everything under them, including subkeys of
  // the same name.
  ASSERT_EQ(Apply(u"A { } CLSID { }", kUnregister), S_OK);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(Statements, UnregisterDeletesAKeyWithNamedValuesButNoSubkeys) {
  PutKey(HKEY_CURRENT_USER, u"X", u"v");
  PutKey(HKEY_CURRENT_USER, u"X", u"other", u"Named");
  PutKey(HKEY_CURRENT_USER, u"Y", u"w");
  PutKey(HKEY_CURRENT_USER, u"Keep");
  // X has a named value but no subkeys, and it is still deleted.
  ASSERT_EQ(Apply(u"X = s 'v' Y = s 'w'", kUnregister), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"Keep"}));
}

TEST_F(Statements, UnregisterDeletesWhatTheBlockNamesThenTheEmptiedKey) {
  PutKey(HKEY_CURRENT_USER, u"A\\B\\C", u"c");
  PutKey(HKEY_CURRENT_USER, u"A\\B", u"b");
  // C goes first, then the emptied B, then A once it is empty.
  ASSERT_EQ(Apply(u"A { B = s 'b' { C = s 'c' } }", kUnregister), S_OK);
  EXPECT_TRUE(Snapshot().empty());
}

TEST_F(Statements, NoRemoveProtectsEveryLaterKeyOfItsBlock) {
  PutKey(HKEY_CURRENT_USER, u"A", u"a");
  PutKey(HKEY_CURRENT_USER, u"B", u"b");
  PutKey(HKEY_CURRENT_USER, u"Before");
  // Before is named ahead of NoRemove and is deleted. A and B come after it in the same block and
  // stay.
  ASSERT_EQ(Apply(u"Before NoRemove A { } B = s 'b'", kUnregister), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"A", "A @ = S:a", "B", "B @ = S:b"}));
}

TEST_F(Statements, NoRemoveDoesNotReachIntoNestedBlocks) {
  PutKey(HKEY_CURRENT_USER, u"CLSID\\{class}\\ProgID", u"p");
  // CLSID stays. The nested ForceRemove of {class} still deletes that key along with ProgID.
  ASSERT_EQ(Apply(u"NoRemove CLSID { ForceRemove {class} = s 'c' { ProgID = s 'p' } }", kUnregister), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"CLSID"}));
}

TEST_F(Statements, UnregisterTreatsForceRemoveAndDeleteAsKeyStatements) {
  PutKey(HKEY_CURRENT_USER, u"X", u"x");
  PutKey(HKEY_CURRENT_USER, u"Y\\Sub");
  PutKey(HKEY_CURRENT_USER, u"Z");
  // Y keeps its subkey: no forced subtree deletion in unregister mode.
  ASSERT_EQ(Apply(u"ForceRemove X = s 'x' Delete Y Delete Z", kUnregister), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"Y", "Y\\Sub"}));
}

TEST_F(Statements, UnregisterSkipsAMissingKeyAndGoesOn) {
  PutKey(HKEY_CURRENT_USER, u"B", u"b");
  PutKey(HKEY_CURRENT_USER, u"C", u"c");
  // Missing and Missing2 are skipped. C inside Missing2's block is not deleted there, and the last
  // statement deletes it.
  ASSERT_EQ(Apply(u"Missing = s 'x' B = s 'b' Missing2 { C } C", kUnregister), S_OK);
  EXPECT_TRUE(Snapshot().empty());
}

TEST_F(Statements, SkipModeDeletesNothingInsideTheBlockOfAMissingKey) {
  PutKey(HKEY_CURRENT_USER, u"A\\Sub");
  PutKey(HKEY_CURRENT_USER, u"A", u"n", u"N");
  PutKey(HKEY_CURRENT_USER, u"Sub");
  // A stays (it has a subkey) and is still the current key when Missing's
  // block is read: in skip mode neither its value nor HKCU\Sub goes.
  ASSERT_EQ(Apply(u"A { } Missing { val N = s 'n' Sub { } }", kUnregister), S_OK);
  // Missing was skipped, so Sub was not deleted either; A was kept because it still has a subkey.
  EXPECT_EQ(Snapshot(), (RegistryLines{"A", "A @N = S:n", "A\\Sub", "Sub"}));
}

TEST_F(Statements, SkipModeFromTheCallerLastsForTheWholeBlock) {
  PutKey(HKEY_CURRENT_USER, u"P\\A");
  PutKey(HKEY_CURRENT_USER, u"P", u"n", u"N");
  const RegistryLines before = Snapshot();
  HKEY parent = 0;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"P", 0, KEY_READ, &parent), 0);
  // skipMode is passed in as true, so neither the key statements nor the value statement under P
  // delete anything.
  EXPECT_EQ(Apply(u"A val N = s 'n' Missing { } A { }", kUnregister, true, parent), S_OK);
  RegCloseKey(parent);
  EXPECT_EQ(Snapshot(), before);
}

TEST_F(Statements, UnregisterValueStatementDeletesTheValueOfTheParent) {
  PutKey(HKEY_CURRENT_USER, u"A\\Sub");
  PutKey(HKEY_CURRENT_USER, u"A", u"n", u"N");
  PutKey(HKEY_CURRENT_USER, u"A", u"m", u"M");
  // Both named values go, because NoRemove does not protect a value, and the missing one is
  // skipped. A stays because of its subkey.
  ASSERT_EQ(Apply(u"A { val N = s 'n' NoRemove val M = s 'm' val Missing = d 1 }", kUnregister), S_OK);
  EXPECT_EQ(Snapshot(), (RegistryLines{"A", "A\\Sub"}));
}

TEST_F(Statements, UnregisterRefusesBadKeyNames) {
  const std::u16string name259(259, u'k'), name260(260, u'k');
  PutKey(HKEY_CURRENT_USER, u"Keep");
  // Names with a backslash and names over 259 characters fail in unregister mode too. The
  // 259-character key, which does not exist, is just skipped.
  EXPECT_EQ(Apply(u"A\\B", kUnregister), DISP_E_EXCEPTION);
  EXPECT_EQ(Apply(u"Delete A\\B", kUnregister), DISP_E_EXCEPTION);
  EXPECT_EQ(Apply(name259 + u" = s 'x'", kUnregister), S_OK);
  EXPECT_EQ(Apply(u"'" + name260 + u"' = s 'x'", kUnregister), DISP_E_EXCEPTION);
  EXPECT_EQ(Apply(u"val " + name260 + u" = s 'x'", kUnregister), DISP_E_EXCEPTION);
  EXPECT_EQ(Snapshot(), (RegistryLines{"Keep"}));
}

TEST_F(Statements, UnregisterWithNoValueClauseAfterANestedBlock) {
  PutKey(HKEY_CURRENT_USER, u"A\\B");
  PutKey(HKEY_CURRENT_USER, u"A", u"n", u"N");
  PutKey(HKEY_CURRENT_USER, u"C");
  // B goes. A is then left with no subkeys and only a named value, so it goes too, and C after it.
  ASSERT_EQ(Apply(u"A { B } C", kUnregister), S_OK);
  EXPECT_TRUE(Snapshot().empty());
}

// ---- Value helpers

TEST(HexDigitValue, MapsHexDigitsAndNothingElse) {
  const std::u16string digits = u"0123456789ABCDEFabcdef";
  const int values[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 10, 11, 12, 13, 14, 15};
  // Upper- and lowercase digits map alike; any other character, including a non-ASCII one, maps to
  // 0.
  for (std::size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(HexDigitValue(digits[i]), values[i]) << i;
  for (char16_t c : std::u16string(u"gG/:@`' \x00e9")) EXPECT_EQ(HexDigitValue(c), 0) << int(c);
}

TEST(LookupValueType, MatchesTheWholeLetterInAnyCase) {
  EXPECT_EQ(LookupValueType(u"S"), VT_BSTR);
  EXPECT_EQ(LookupValueType(u"s"), VT_BSTR);
  EXPECT_EQ(LookupValueType(u"d"), VT_UI4);
  EXPECT_EQ(LookupValueType(u"B"), VT_UI1);
  // Only a single letter matches; a longer word or an empty string gives VT_EMPTY.
  EXPECT_EQ(LookupValueType(u"SZ"), VT_EMPTY);
  EXPECT_EQ(LookupValueType(u""), VT_EMPTY);
}

// ---- Registry probes and subtree deletion

class KeyProbes : public quibtest::InMemoryRegistry {
 protected:
  // Expects the open to succeed and returns the handle for the caller to close.
  HKEY Open(const char16_t* path) {
    HKEY key = 0;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path, 0, KEY_READ, &key), 0);
    return key;
  }
};

TEST_F(KeyProbes, KeyHasValuesIgnoresTheDefaultValue) {
  struct Case {
    const char* name;
    std::u16string valueNames;  // one character per value; '@' is the default value
    bool hasValues;
  } cases[] = {
      {"no values", u"", false}, {"default only", u"@", false}, {"one named", u"N", true},
      {"default and named", u"@N", true}, {"two named", u"NM", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quibtest::UseRegistry(":memory:");
    PutKey(HKEY_CURRENT_USER, u"K");
    for (char16_t n : c.valueNames) {
      std::u16string name(1, n);
      // '@' writes the default value (a null name); any other character becomes a one-letter value
      // name.
      PutKey(HKEY_CURRENT_USER, u"K", u"v", n == u'@' ? nullptr : name.c_str());
    }
    HKEY key = Open(u"K");
    EXPECT_EQ(KeyHasValues(key), c.hasValues);
    EXPECT_FALSE(KeyHasSubkeys(key));
    RegCloseKey(key);
  }
  quibtest::UseRegistry(":memory:");
  PutKey(HKEY_CURRENT_USER, u"K", u"v", u"Default");
  PutKey(HKEY_CURRENT_USER, u"L", u"v", u"default");
  HKEY k = Open(u"K"), l = Open(u"L");
  // A value named "Default" in exactly that case counts as the default, so it is not a value;
  // "default" in lowercase counts as a named value.
  EXPECT_FALSE(KeyHasValues(k)) << "\"Default\" counts as the default value";
  EXPECT_TRUE(KeyHasValues(l)) << "only \"Default\" in exactly that case does";
  RegCloseKey(k);
  RegCloseKey(l);
}

TEST_F(KeyProbes, ProbesOfNoKeyAnswerFalse) {
  // A null key handle answers false to both probes.
  EXPECT_FALSE(KeyHasSubkeys(0));
  EXPECT_FALSE(KeyHasValues(0));
}

TEST_F(KeyProbes, KeyHasValuesWithoutMemoryAnswersFalse) {
  PutKey(HKEY_CURRENT_USER, u"K", u"v", u"Named");
  HKEY key = Open(u"K");
  // When its allocation fails, KeyHasValues answers false rather than reporting an error. With
  // memory back, it answers true for the same key.
  quibtest::FailAllocation(quibtest::Allocator::Object, 1);
  EXPECT_FALSE(KeyHasValues(key));
  quibtest::ClearAllocationFaults();
  EXPECT_TRUE(KeyHasValues(key));
  RegCloseKey(key);
}

TEST_F(KeyProbes, DeleteKeyTreeRemovesEveryLevel) {
  PutKey(HKEY_CURRENT_USER, u"T\\A\\B\\C", u"c");
  PutKey(HKEY_CURRENT_USER, u"T\\A\\D");
  PutKey(HKEY_CURRENT_USER, u"T\\E", u"e", u"N");
  PutKey(HKEY_CURRENT_USER, u"Keep");
  // A second deletion of the now missing T fails, and so does a deletion under a null root.
  EXPECT_EQ(DeleteKeyTree(HKEY_CURRENT_USER, u"T"), 0);
  EXPECT_EQ(Snapshot(), (RegistryLines{"Keep"}));
  EXPECT_NE(DeleteKeyTree(HKEY_CURRENT_USER, u"T"), 0);
  EXPECT_NE(DeleteKeyTree(0, u"Keep"), 0);
}

TEST_F(KeyProbes, DeleteKeyTreeRemovesTheDeepestTreeTheRegistryHolds) {
  HKEY key = HKEY_CURRENT_USER;
  // Builds a chain Deep\K\K… 512 levels deep. Each parent handle is closed once its child is open,
  // so only one handle is held at a time.
  for (int level = 1; level <= 512; ++level) {
    HKEY child = 0;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExW(key, level == 1 ? u"Deep" : u"K", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child,
                              &disposition), 0) << level;
    if (key != HKEY_CURRENT_USER) RegCloseKey(key);
    key = child;
  }
  RegCloseKey(key);
  EXPECT_EQ(DeleteKeyTree(HKEY_CURRENT_USER, u"Deep"), 0);
  EXPECT_TRUE(Snapshot().empty());
}

TEST_F(KeyProbes, KeyHolderClosesWhatItHolds) {
  PutKey(HKEY_CURRENT_USER, u"A");
  PutKey(HKEY_CURRENT_USER, u"B");
  HKEY first = 0;
  {
    KeyHolder holder;
    ASSERT_EQ(holder.Open(HKEY_CURRENT_USER, u"A", KEY_READ), 0);
    first = holder.Get();
    // A failed Open leaves the held key unchanged.
    EXPECT_NE(holder.Open(HKEY_CURRENT_USER, u"Missing", KEY_READ), 0);
    EXPECT_EQ(holder.Get(), first) << "a refused open keeps the old key";
    ASSERT_EQ(holder.Open(HKEY_CURRENT_USER, u"B", KEY_READ), 0);
    EXPECT_FALSE(KeyHasValues(holder.Get()));
    // Close returns 0 and leaves the holder empty. A second Close, with nothing held, also returns
    // 0.
    EXPECT_EQ(holder.Close(), 0);
    EXPECT_EQ(holder.Get(), 0u);
    EXPECT_EQ(holder.Close(), 0) << "closing nothing succeeds";
  }
}

}  // namespace
