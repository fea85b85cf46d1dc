// Every status code that the platform headers define, and every platform
// error code as an HRESULT, has a name and words in quibhost's descriptions.
// The codes are read from the headers themselves, so a new code without a
// name fails here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "hresult_names.h"
#include "platform/types.h"

namespace {

struct Code {
  std::string name;
  unsigned long value;
  bool platformError;  // an ERROR_ code, met as HRESULT_FROM_WIN32
};

std::vector<Code> CodesInHeaders() {
  // A constant, or an entry of a list of codes: X(NAME, VALUE, "words").
  const std::regex hresult(
      R"((?:constexpr HRESULT (\w+) = (?:static_cast<HRESULT>\()?|\bX\(((?!ERROR_)\w+), )(0x[0-9A-Fa-f]+|\d+))");
  const std::regex error(R"((?:constexpr LONG (ERROR_\w+) = |\bX\((ERROR_\w+), )(\d+)[;,])");
  std::vector<Code> codes;
  const std::filesystem::path root = QUIB_SOURCE_DIR;
  for (const auto& folder : {root / "platform", root / "standins"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      if (entry.path().extension() != ".h") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string s = text.str();
      const auto name = [](const std::smatch& m) { return m[1].matched ? m[1].str() : m[2].str(); };
      for (std::sregex_iterator m(s.begin(), s.end(), hresult), end; m != end; ++m)
        codes.push_back({name(*m), std::stoul((*m)[3], nullptr, 0), false});
      for (std::sregex_iterator m(s.begin(), s.end(), error), end; m != end; ++m)
        codes.push_back({name(*m), std::stoul((*m)[3]), true});
    }
  }
  return codes;
}

// "0x80070057 E_INVALIDARG (invalid argument)": the code has a name of its own,
// not HRESULT_FROM_WIN32(...).
bool NamedAsItself(const std::string& text) {
  static const std::regex named(R"(^0x[0-9A-F]{8} [A-Z][A-Z0-9_]+ \()");
  return std::regex_search(text, named);
}

TEST(HresultNames, EveryCodeTheRuntimeAndStandInsDefineHasANameAndWords) {
  const std::vector<Code> codes = CodesInHeaders();
  ASSERT_GT(codes.size(), 40u) << "the headers were read";
  for (const Code& c : codes) {
    if (c.platformError && c.value == 0) continue;  // ERROR_SUCCESS is S_OK
    const HRESULT hr = c.platformError ? HRESULT_FROM_WIN32(static_cast<long>(c.value)) : static_cast<HRESULT>(c.value);
    const std::string text = quibhost::DescribeHresult(hr);
    SCOPED_TRACE(c.name + ": " + text);
    // A platform error may be better known by an HRESULT name of its own (E_INVALIDARG).
    const bool named = text.find(c.name) != std::string::npos || (c.platformError && NamedAsItself(text));
    EXPECT_TRUE(named) << "the code is named";
    EXPECT_EQ(text.find("(failure)"), std::string::npos) << "the code has words";
    EXPECT_EQ(text.find("platform error"), std::string::npos) << "the code has words";
  }
}

}  // namespace
