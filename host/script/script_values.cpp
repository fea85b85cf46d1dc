// The one pair of conversions between the script's values and variants, and
// the engine's text (CESU-8: each UTF-16 unit on its own) to and from UTF-16.
#include <cmath>
#include <cstdint>

#include "hresult_names.h"
#include "script_internal.h"
#include "wide.h"

namespace quibhost::script {

namespace {

// Days from the automation date's day 0 (30 December 1899) to 1 January 1970.
constexpr double kDateEpochDays = 25569.0;
// 24 × 60 × 60 × 1000 milliseconds.
constexpr double kMsPerDay = 86400000.0;

[[noreturn]] void ThrowTypeMismatch(duk_context* ctx, const std::string& what) {
  ThrowAutomationError(ctx, DISP_E_TYPEMISMATCH, what);
}

std::string VariantTypeName(VARTYPE vt) {
  // Describes the base type by number with its flags in words. VT_BYREF | VT_I4 gives "reference
  // to variant type 3".
  std::string name = "variant type " + std::to_string(vt & VT_TYPEMASK);
  if (vt & 0x2000) name = "array of " + name;  // VT_ARRAY
  if (vt & VT_BYREF) name = "reference to " + name;
  return name;
}

}  // namespace

// Decodes the engine's bytes without checking continuation bytes. A 3-byte surrogate comes out as
// one unit, so CESU-8 pairs reassemble; a 4-byte sequence F0 9F 98 80 gives 0x1F600, which is
// split into D83D DE00.
std::u16string WideOf(duk_context* ctx, duk_idx_t idx) {
  duk_size_t size = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(duk_get_lstring(ctx, idx, &size));
  std::u16string text;
  text.reserve(size);
  for (duk_size_t i = 0; i < size;) {
    unsigned char c = bytes[i];
    std::uint32_t code;
    int length;
    if (c < 0x80) code = c, length = 1;
    else if ((c & 0xE0) == 0xC0) code = c & 0x1F, length = 2;
    else if ((c & 0xF0) == 0xE0) code = c & 0x0F, length = 3;
    else if ((c & 0xF8) == 0xF0) code = c & 0x07, length = 4;
    else code = 0xFFFD, length = 1;
    // A sequence cut off by the end of the text adds one U+FFFD and ends decoding.
    if (i + length > size) {
      text.push_back(u'\xFFFD');
      break;
    }
    for (int k = 1; k < length; ++k) code = (code << 6) | (bytes[i + k] & 0x3F);
    i += length;
    if (code >= 0x10000 && code <= 0x10FFFF) {
      code -= 0x10000;
      text.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      // Four-byte values above 0x10FFFF become U+FFFD.
      text.push_back(code > 0xFFFF ? u'\xFFFD' : static_cast<char16_t>(code));
    }
  }
  return text;
}

std::string Utf8Of(duk_context* ctx, duk_idx_t idx) {
  // Works on a copy, so the caller's stack slot keeps its original value and type.
  idx = duk_normalize_index(ctx, idx);
  duk_dup(ctx, idx);
  duk_safe_to_string(ctx, -1);
  std::u16string wide = WideOf(ctx, -1);
  duk_pop(ctx);
  return Narrow(reinterpret_cast<const WCHAR*>(wide.data()), wide.size());
}

void PushWideString(duk_context* ctx, const WCHAR* text, std::size_t length) {
  std::string bytes;
  // A lower bound: units at or above 0x80 take two or three bytes.
  bytes.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    std::uint32_t unit = static_cast<std::uint16_t>(text[i]);
    if (unit < 0x80) {
      bytes.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      // U+00E9 becomes C3 A9.
      bytes.push_back(static_cast<char>(0xC0 | (unit >> 6)));
      bytes.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {  // each surrogate on its own, as the engine keeps them
      // The high surrogate D83D becomes ED A0 BD.
      bytes.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      bytes.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      bytes.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  duk_push_lstring(ctx, bytes.data(), bytes.size());
}

void ToVariant(duk_context* ctx, duk_idx_t idx, VARIANT* out, const char* what) {
  // `out` owns whatever is stored in it; the caller clears it. `what` labels any type-mismatch
  // message.
  VariantInit(out);
  switch (duk_get_type(ctx, idx)) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED:
      return;  // VT_EMPTY
    case DUK_TYPE_NULL:
      out->vt = VT_NULL;
      return;
    case DUK_TYPE_BOOLEAN:
      out->vt = VT_BOOL;
      out->boolVal = duk_get_boolean(ctx, idx) ? VARIANT_TRUE : VARIANT_FALSE;
      return;
    case DUK_TYPE_NUMBER: {
      double number = duk_get_number(ctx, idx);
      // Only integral values within the 32-bit range become VT_I4: 3.0 gives VT_I4 3, while 3.5,
      // 2^31, NaN and -0 stay VT_R8 (-0 keeps its sign that way).
      if (number >= INT32_MIN && number <= INT32_MAX && number == std::floor(number) &&
          !(number == 0 && std::signbit(number))) {
        out->vt = VT_I4;
        out->lVal = static_cast<LONG>(number);
      } else {
        out->vt = VT_R8;
        out->dblVal = number;
      }
      return;
    }
    case DUK_TYPE_STRING: {
      std::u16string wide = WideOf(ctx, idx);
      out->vt = VT_BSTR;
      // The explicit length keeps embedded NUL characters.
      out->bstrVal = SysAllocStringLen(reinterpret_cast<const WCHAR*>(wide.data()), static_cast<UINT>(wide.size()));
      if (!out->bstrVal) ThrowAutomationError(ctx, E_OUTOFMEMORY, std::string(what) + ": out of memory");
      return;
    }
    // Light functions are wrapped as IDispatch, like ordinary functions.
    case DUK_TYPE_LIGHTFUNC:
      out->vt = VT_DISPATCH;
      out->pdispVal = FunctionAsDispatch(ctx, idx);
      return;
    case DUK_TYPE_OBJECT:
      // Proxies made by PushObject are checked first and hand back their own IDispatch with an
      // added reference.
      if (ScriptObject* object = ObjectAt(ctx, idx)) {
        if (!object->dispatch) ThrowAutomationError(ctx, E_UNEXPECTED, std::string(what) + ": the object was released");
        out->vt = VT_DISPATCH;
        out->pdispVal = object->dispatch;
        object->dispatch->AddRef();
        return;
      }
      if (duk_is_function(ctx, idx)) {
        out->vt = VT_DISPATCH;
        out->pdispVal = FunctionAsDispatch(ctx, idx);
        return;
      }
      duk_get_global_string(ctx, "Date");
      // Recognized by instanceof against the global Date. getTime's milliseconds become automation
      // days: 0 gives 25569.0 and 86400000 gives 25570.0.
      if (duk_instanceof(ctx, idx, -1)) {
        duk_pop(ctx);
        duk_get_prop_string(ctx, idx, "getTime");
        duk_dup(ctx, idx);
        duk_call_method(ctx, 0);
        out->vt = VT_DATE;
        out->date = duk_get_number(ctx, -1) / kMsPerDay + kDateEpochDays;
        duk_pop(ctx);
        return;
      }
      // Pops the Date constructor before throwing.
      duk_pop(ctx);
      ThrowTypeMismatch(ctx, std::string(what) + ": a script object (other than a function) has no automation value");
    default:
      ThrowTypeMismatch(ctx, std::string(what) + ": this kind of script value has no automation value");
  }
}

// Reads `value` without taking ownership; the caller still clears it.
void PushVariant(duk_context* ctx, const VARIANT& value) {
  VARTYPE vt = value.vt;
  if (vt & VT_BYREF) {
    // A by-reference variant with a null pointer reads as undefined.
    if (!value.byref) {
      duk_push_undefined(ctx);
      return;
    }
    VARIANT plain{};
    plain.vt = static_cast<VARTYPE>(vt & ~VT_BYREF);
    switch (plain.vt) {
      case VT_I2: plain.iVal = *value.piVal; break;
      case VT_I4: case VT_INT: plain.lVal = *value.plVal; break;
      case VT_UI4: case VT_UINT: plain.ulVal = *value.pulVal; break;
      case VT_R4: plain.fltVal = *value.pfltVal; break;
      case VT_R8: case VT_DATE: plain.dblVal = *value.pdblVal; break;
      case VT_BOOL: plain.boolVal = *value.pboolVal; break;
      case VT_BSTR: plain.bstrVal = *value.pbstrVal; break;
      case VT_DISPATCH: plain.pdispVal = *value.ppdispVal; break;
      case VT_UNKNOWN: plain.punkVal = *value.ppunkVal; break;
      case VT_ERROR: plain.scode = *value.pscode; break;
      // A reference to a variant is converted by recursing into the variant it points to.
      case VT_VARIANT: PushVariant(ctx, *value.pvarVal); return;
      default:
        ThrowTypeMismatch(ctx, "the script host does not convert a " + VariantTypeName(vt));
    }
    PushVariant(ctx, plain);  // borrowed: nothing to free
    return;
  }
  switch (vt) {
    case VT_EMPTY: duk_push_undefined(ctx); return;
    case VT_NULL: duk_push_null(ctx); return;
    // The byte is reinterpreted as signed, so 0xFF gives -1.
    case VT_I1: duk_push_int(ctx, static_cast<signed char>(value.bVal)); return;
    case VT_UI1: duk_push_uint(ctx, value.bVal); return;
    case VT_I2: duk_push_int(ctx, value.iVal); return;
    case VT_UI2: duk_push_uint(ctx, value.uiVal); return;
    case VT_I4: case VT_INT: duk_push_int(ctx, value.lVal); return;
    case VT_UI4: case VT_UINT: duk_push_uint(ctx, value.ulVal); return;
    case VT_R4: duk_push_number(ctx, value.fltVal); return;
    case VT_R8: duk_push_number(ctx, value.dblVal); return;
    // Currency is an integer scaled by 10000, so 12345 gives 1.2345.
    case VT_CY: duk_push_number(ctx, static_cast<double>(value.llVal) / 10000.0); return;
    case VT_DATE:
      duk_get_global_string(ctx, "Date");
      // The inverse of ToVariant: 25570.5 is 1.5 days after 1970, which is 129600000 ms.
      duk_push_number(ctx, (value.date - kDateEpochDays) * kMsPerDay);
      duk_new(ctx, 1);
      return;
    case VT_BOOL: duk_push_boolean(ctx, value.boolVal != VARIANT_FALSE); return;
    case VT_BSTR:
      if (value.bstrVal)
        PushWideString(ctx, value.bstrVal, SysStringLen(value.bstrVal));
      else
        duk_push_string(ctx, "");
      return;
    case VT_ERROR:
      if (value.scode == DISP_E_PARAMNOTFOUND)
        duk_push_undefined(ctx);  // a missing optional argument
      else
        duk_push_int(ctx, static_cast<duk_int_t>(value.scode));
      return;
    case VT_DISPATCH:
      if (value.pdispVal)
        PushObject(ctx, value.pdispVal);
      else
        duk_push_null(ctx);
      return;
    case VT_UNKNOWN: {
      if (!value.punkVal) {
        duk_push_null(ctx);
        return;
      }
      IDispatch* dispatch = nullptr;
      // An IUnknown is usable only if it also offers IDispatch. The reference from QueryInterface
      // is dropped after PushObject has taken its own.
      HRESULT hr = value.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
      if (FAILED(hr)) ThrowAutomationError(ctx, hr, "an object without IDispatch cannot be used from a script");
      PushObject(ctx, dispatch);
      dispatch->Release();
      return;
    }
    default:
      ThrowTypeMismatch(ctx, "the script host does not convert a " + VariantTypeName(vt));
  }
}

}  // namespace quibhost::script
