// The parser: tokens of interface definition source in, declarations out.
#pragma once

#include <vector>

#include "declarations.h"
#include "lexer.h"

namespace tlbc {

// Throws Failure at the first fault.
Declarations Parse(std::vector<Token> tokens);

}  // namespace tlbc
