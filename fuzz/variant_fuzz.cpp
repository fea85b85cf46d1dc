// VARIANT coercion from strings: the input as a BSTR converted to every type
// a string can become, and back to a string; and VarUI4FromStr, which the
// registry scripts use for "d" values.
#include <cstdint>
#include <string>

#include "platform/automation.h"
#include "quibcore/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;
  // Half the inputs as UTF-16 units, half as UTF-8 text.
  std::u16string text;
  if (size > 0 && (data[0] & 1)) {
    for (std::size_t i = 1; i + 1 < size; i += 2) text += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  } else {
    text = quibcore::FromUtf8(std::string(reinterpret_cast<const char*>(data), size));
  }
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_BSTR;
  source.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  static const VARTYPE kTypes[] = {VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_R4, VT_R8, VT_CY, VT_DATE, VT_BSTR, VT_ERROR,
                                   VT_BOOL, VT_I1, VT_UI1, VT_UI2, VT_UI4, VT_INT, VT_UINT, VT_DISPATCH, VT_UNKNOWN};
  for (VARTYPE type : kTypes) {
    for (USHORT flags : {USHORT{0}, VARIANT_ALPHABOOL}) {
      VARIANT converted;
      VariantInit(&converted);
      if (SUCCEEDED(VariantChangeType(&converted, &source, flags, type))) {
        VARIANT back;
        VariantInit(&back);
        VariantChangeType(&back, &converted, flags, VT_BSTR);
        VariantClear(&back);
      }
      VariantClear(&converted);
    }
  }
  ULONG number = 0;
  std::u16string terminated = text.substr(0, text.find(u'\0'));
  VarUI4FromStr(terminated.c_str(), LOCALE_USER_DEFAULT, 0, &number);
  VariantClear(&source);
  return 0;
}
