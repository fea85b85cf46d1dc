// quibhost script: a registry script file applied to the registry by the same
// interpreter that the library's own registration uses.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "commands.h"
#include "hresult_names.h"
#include "platform/heaps.h"
#include "platform/codepage.h"
#include "quibcore/diagnostics.h"
#include "registration/script_runner.h"
#include "wide.h"

namespace quibhost {

namespace {
// Printed for --help.
constexpr const char* kHelp =
    "usage: quibhost script [-u] [--module PATH] [--set NAME=VALUE]... FILE\n"
    "\n"
    "Applies the registry script FILE to the registry, in register mode or with -u in\n"
    "unregister mode, as a library's self-registration does: every %NAME% placeholder\n"
    "is filled in first (%% is a literal '%'), and a root section that fails while\n"
    "registering is undone. The text is read in the default code page (UTF-8).\n"
    "  -u                 unregister\n"
    "  --module PATH      the value of %MODULE% (single quotes doubled, as for a library)\n"
    "  --set NAME=VALUE   a further placeholder (names up to 31 characters)\n"
    "Prints the result in hex and by name; exits 0 on success, 1 on failure, 2 on usage.\n";
}  // namespace

// Parses the options, reads FILE as text ending at the first NUL, and builds the placeholder map.
// It then expands once only to report missing placeholders, and runs the script only if that
// succeeds.
int ScriptCommand(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  bool unregister = false;
  std::string module, file;
  bool haveModule = false;
  std::vector<std::pair<std::u16string, std::u16string>> sets;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-u") {
      unregister = true;
    } else if ((a == "--module" || a == "--set") && i + 1 < args.size()) {
      const std::string& value = args[++i];
      if (a == "--module") {
        module = value;
        haveModule = true;
      } else {
        std::size_t eq = value.find('=');
        // The text is split at the first '='. "=x" is rejected, "A=" gives an empty value, and
        // "A=b=c" gives the value "b=c".
        if (eq == std::string::npos || eq == 0) {
          Fail("script: --set takes NAME=VALUE, not '" + value + "'");
          return kExitUsage;
        }
        sets.push_back({Wide(value.substr(0, eq)), Wide(value.substr(eq + 1))});
      }
    } else if (!a.empty() && a[0] == '-') {
      Fail("script: unknown option '" + a + "' (see quibhost script --help)");
      return kExitUsage;
    } else if (file.empty()) {
      file = a;
    } else {
      Fail("script: more than one script named");
      return kExitUsage;
    }
  }
  if (file.empty()) {
    Fail("script: no script named (see quibhost script --help)");
    return kExitUsage;
  }
  std::error_code ignored;
  // The error is ignored, so a path that does not exist is reported by the open below rather than
  // here.
  if (std::filesystem::is_directory(file, ignored)) {
    Fail("script: " + file + " is a directory, not a script");
    return kExitFailure;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    Fail("script: cannot open " + file + ": " + std::strerror(errno));
    return kExitFailure;
  }
  std::stringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) {
    Fail("script: cannot read " + file + ": " + std::strerror(errno));
    return kExitFailure;
  }
  std::string text = bytes.str();
  // When there is no NUL, find returns npos and substr keeps the whole text.
  text = text.substr(0, text.find('\0'));  // the script ends at a NUL, as a resource does
  // The length -1 tells the conversion to include the terminator. The buffer has one wide
  // character per byte plus the NUL.
  std::vector<WCHAR> wide(text.size() + 1, 0);
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));

  ReplacementMap map;
  if (haveModule) {
    std::u16string path = Wide(module);
    // The buffer is sized for the worst case where every character is a quote and is doubled. For
    // example "a'b" becomes "a''b", 4 characters, in a buffer of 7.
    std::vector<WCHAR> escaped(2 * path.size() + 1, 0);
    EscapeSingleQuotes(escaped.data(), path.c_str());
    if (FAILED(map.Add(u"Module", escaped.data()))) {
      Fail("script: out of memory");
      return kExitFailure;
    }
  }
  for (const auto& [name, value] : sets) {
    if (FAILED(map.Add(name.c_str(), value.c_str()))) {
      Fail("script: out of memory");
      return kExitFailure;
    }
  }
  RegistryScriptParser parser{nullptr, &map};
  // Placeholders are filled in before anything is applied: one without a
  // value is named with its line here.
  WCHAR* expanded = nullptr;
  // Expansion here only checks the placeholders. Its output is freed, and RunScript is given the
  // unexpanded text and the same parser.
  HRESULT filled = ExpandScript(parser, wide.data(), &expanded);
  if (filled == E_OUTOFMEMORY) {
    Fail("script: out of memory");
    return kExitFailure;
  }
  if (FAILED(filled)) {
    std::size_t line = 1;
    // The line number is one plus the newlines before parser.position. A failure on the third line
    // therefore reports 3.
    for (LPCWSTR p = wide.data(); p < parser.position && *p; ++p) line += *p == u'\n';
    std::u16string name;
    // The name is read from the character after the one at parser.position. It stops at '%', a
    // newline, the end, or 40 characters.
    for (LPCWSTR p = parser.position + 1; *p && *p != u'%' && *p != u'\n' && name.size() < 40; ++p) name += *p;
    Fail("script: " + file + ":" + std::to_string(line) + ": no value for the placeholder %" + Narrow(name.c_str()) +
         "%: " + DescribeHresult(filled));
    return kExitFailure;
  }
  CoTaskMemFree(expanded);
  // Both error records are cleared before running, so a failure reported below belongs to this run
  // alone.
  quibcore::ClearRegistryError();
  ClearScriptFailure();
  HRESULT hr = RunScript(parser, wide.data(), unregister ? FALSE : TRUE);
  std::string what = std::string(unregister ? "unregister" : "register") + " " + file;
  // The run counts as failed if either the result fails or the registry recorded a failure while
  // the result still succeeded.
  if (FAILED(hr) || RegistryFileFailed()) {
    Fail("script: " + what + " failed: " + DescribeHresult(hr) + ScriptFailure() + RegistryFailure());
    return kExitFailure;
  }
  std::printf("%s: %s\n", what.c_str(), DescribeHresult(hr).c_str());
  return kExitOk;
}

}  // namespace quibhost
