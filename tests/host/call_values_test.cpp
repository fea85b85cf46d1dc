// `quibhost call` as a script host types its arguments and prints its
// results: each row is a command-line word and the type it travels as, or a
// result of a type no argument makes, and the text the command prints for it.
#include <gtest/gtest.h>

#include <string>

#include "dispatch_client.h"

namespace {

struct Row {
  const char* argument;  // a command-line word; null: `result` is printed as it is
  VARTYPE type;
  const char* printed;
  VARIANT result;
};

VARIANT Of(VARTYPE type, void (*fill)(VARIANT&) = nullptr) {
  VARIANT v{};
  v.vt = type;
  if (fill) fill(v);
  return v;
}

TEST(CallValues, ArgumentsAreTypedAsAScriptTypesThemAndResultsPrintedAsAScriptPrintsThem) {
  const Row rows[] = {
      // Whole numbers that fit 32 bits are integers.
      {"0", VT_I4, "0", {}},
      {"42", VT_I4, "42", {}},
      {"-7", VT_I4, "-7", {}},
      {"+5", VT_I4, "5", {}},
      {"2147483647", VT_I4, "2147483647", {}},
      {"-2147483648", VT_I4, "-2147483648", {}},
      // Other numbers are doubles.
      {"2147483648", VT_R8, "2.14748e+09", {}},
      {"-2147483649", VT_R8, "-2.14748e+09", {}},
      {"1.5", VT_R8, "1.5", {}},
      {"-0.25", VT_R8, "-0.25", {}},
      {"1e3", VT_R8, "1000", {}},
      {"0x10", VT_R8, "16", {}},
      // Anything else is a string.
      {"", VT_BSTR, "\"\"", {}},
      {"abc", VT_BSTR, "\"abc\"", {}},
      {"12abc", VT_BSTR, "\"12abc\"", {}},
      {"1.5.2", VT_BSTR, "\"1.5.2\"", {}},
      {"inf", VT_BSTR, "\"inf\"", {}},
      {"nan", VT_BSTR, "\"nan\"", {}},
      {"two words", VT_BSTR, "\"two words\"", {}},
      {"caf\xC3\xA9", VT_BSTR, "\"caf\xC3\xA9\"", {}},
      // Results of types that no argument makes.
      {nullptr, VT_EMPTY, "(nothing)", Of(VT_EMPTY)},
      {nullptr, VT_NULL, "Null", Of(VT_NULL)},
      {nullptr, VT_I2, "-3", Of(VT_I2, [](VARIANT& v) { v.iVal = -3; })},
      {nullptr, VT_UI4, "4000000000", Of(VT_UI4, [](VARIANT& v) { v.ulVal = 4000000000u; })},
      {nullptr, VT_BOOL, "True", Of(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; })},
      {nullptr, VT_BOOL, "False", Of(VT_BOOL, [](VARIANT& v) { v.boolVal = 0; })},
      {nullptr, VT_ERROR, "Error 0x80004005 E_FAIL", Of(VT_ERROR, [](VARIANT& v) { v.scode = E_FAIL; })},
      {nullptr, VT_DISPATCH, "(object)", Of(VT_DISPATCH)},
      {nullptr, VT_UNKNOWN, "(object)", Of(VT_UNKNOWN)},
      {nullptr, 0x4003, "(variant of type 16387)", Of(0x4003)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.argument ? std::string("argument '") + row.argument + "'" : "result " + std::to_string(row.type));
    VARIANT value = row.argument ? quibhost::ParseArgument(row.argument) : row.result;
    EXPECT_EQ(value.vt, row.type);
    std::string printed = quibhost::FormatVariant(value);
    if (row.type == VT_ERROR) printed = printed.substr(0, printed.find(" ("));  // the code's words follow
    EXPECT_EQ(printed, row.printed);
    if (row.argument) VariantClear(&value);
  }
}

}  // namespace
