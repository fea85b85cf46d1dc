// The call engine: a pure virtual function of a type description called
// through an object's operation table with libffi, its arguments taken from
// the caller's DISPPARAMS and converted to the parameters' types.
#pragma once

#include <ffi.h>

#include <vector>

#include "typelib.h"

namespace oleaut {

// One function, its descriptions and its prepared call interface.
struct FuncEntry {
  const RawFunc* raw = nullptr;
  FUNCDESC desc{};
  std::vector<ELEMDESC> elems;
  std::vector<TYPEDESC> chain;  // pointed-to types of the parameters and the return
  ffi_cif cif{};
  ffi_type* argTypes[tlbformat::kMaxParams + 1]{};
  bool callable = false;
  bool hasRetval = false;
  UINT callerArgs = 0;  // parameters the caller supplies: all but the return value
};

// Prepares f's call interface once its descriptions are filled: callable
// when it is a pure virtual function whose types libffi can pass.
void PrepareCall(FuncEntry& f);

// ITypeInfo::Invoke once the member is found: checks and places the
// arguments, calls f on instance and hands back its result.
HRESULT CallFunction(const FuncEntry& f, void* instance, DISPPARAMS& params, VARIANT* result, EXCEPINFO* exception,
                     UINT* argError);

}  // namespace oleaut
