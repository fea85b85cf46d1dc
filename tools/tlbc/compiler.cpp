// The compiler: the lexer, the parser and the emitter in turn.
#include "compiler.h"

#include "emitter.h"
#include "lexer.h"
#include "parser.h"

namespace tlbc {

// Lexes first, then parses and emits. A lexer failure comes back through out-parameters and a
// parse or emit failure as a thrown Failure; both are formatted as "file:line:column: error:
// message" and return false.
bool Compile(const std::string& source, const std::string& fileName, std::vector<unsigned char>& out,
             std::string& error) {
  auto report = [&](const std::string& message, Location at) {
    error = fileName + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": error: " + message;
    return false;
  };
  std::vector<Token> tokens;
  std::string lexError;
  Location lexAt;
  if (!Tokenize(source, tokens, lexError, lexAt)) return report(lexError, lexAt);
  try {
    // out is assigned only when Emit returns, so on failure it keeps whatever it held before.
    out = Emit(Parse(std::move(tokens)));
  } catch (const Failure& f) {
    return report(f.message, f.at);
  }
  return true;
}

}  // namespace tlbc
