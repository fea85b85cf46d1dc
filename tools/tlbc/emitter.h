// The emitter: declarations in, a compiled type library
// (docs/typelib-format.md) out.
#pragma once

#include <vector>

#include "declarations.h"

namespace tlbc {

// Throws Failure where the declarations cannot make a library the loader takes.
std::vector<unsigned char> Emit(const Declarations& declarations);

}  // namespace tlbc
