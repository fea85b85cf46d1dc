// Late-bound calls as a script host makes them: objects created by program
// identifier, names resolved through GetIDsOfNames, arguments typed as a
// script types them, Invoke; and the object's default event interface.
#pragma once

#include <string>
#include <vector>

#include "platform/automation.h"

namespace quibhost {

// A script's argument: a whole number that fits 32 bits becomes VT_I4, any
// other number VT_R8, anything else a VT_BSTR string.
VARIANT ParseArgument(const std::string& text);

// Frees the arguments' strings.
void ClearArguments(std::vector<VARIANT>& args);

// Creates the object of the class that progId names, asking for IDispatch;
// on failure `error` says what failed in words.
HRESULT CreateObjectByProgId(const std::string& progId, IDispatch** out, std::string* error);

// The member's id, or a failure with `error` in words.
HRESULT FindMember(IDispatch* object, const std::string& member, DISPID* id, std::string* error);

struct CallOutcome {
  HRESULT hr = S_OK;
  VARIANT result{};
  std::string error;        // what failed, in words, when hr is a failure
  HRESULT scode = S_OK;     // for DISP_E_EXCEPTION: the code in the exception record
  std::string description;  // for DISP_E_EXCEPTION: the record's description
  UINT argument = 0;        // for a mismatched argument: its position from 1
};

// Invokes member `id` (named `member` in messages) with `flags`. `reversed`
// holds `count` arguments in Invoke's order, the last argument first. A
// property put passes the value as the named argument DISPID_PROPERTYPUT.
CallOutcome InvokeMember(IDispatch* object, DISPID id, const std::string& member, WORD flags, VARIANT* reversed,
                         UINT count);

// Calls `member` with args (in the script's order) as a method or property get.
CallOutcome CallMember(IDispatch* object, const std::string& member, std::vector<VARIANT>& args);

// The value of a variant as a script would print it.
std::string FormatVariant(const VARIANT& value);

// The object's default source (event) interface, from its type information:
// the coclass of its library that implements the object's interface names it.
HRESULT FindDefaultSource(IDispatch* object, ITypeInfo** source);

// The name of a type description ("IquibVoiceRec"), empty when it has none.
std::string TypeName(ITypeInfo* info);

}  // namespace quibhost
