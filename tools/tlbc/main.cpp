// tlbc: compiles an interface definition file into a type library.
//   tlbc INPUT.idl -o OUTPUT.tlb
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "compiler.h"

namespace {
// Exit code 0 is returned for help, version and a compiled library, 1 for a file that cannot be
// read, a compile error or a failed write, and 2 for any misuse of the arguments.
constexpr const char* kUsage =
    "usage: tlbc INPUT.idl -o OUTPUT.tlb\n"
    "\n"
    "Compiles an interface definition file into a type library.\n"
    "  -o FILE      where the type library goes\n"
    "  -h, --help   show this help\n"
    "  --version    show the version\n"
    "Exit codes: 0 compiled, 1 the input is faulty or a file cannot be read or written, 2 usage.\n";
}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  // Options and the input name may come in any order. A lone "-" is taken as a file name, since
  // only longer arguments starting with a dash count as options.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    }
    if (a == "--version") {
      std::cout << "tlbc " << QUIB_VERSION << "\n";
      return 0;
    }
    if (a == "-o") {
      if (i + 1 >= argc) {
        std::cerr << "tlbc: -o needs a file name\n";
        return 2;
      }
      // A later -o replaces an earlier one.
      output = argv[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      std::cerr << "tlbc: unknown option '" << a << "' (see tlbc --help)\n";
      return 2;
    } else if (input.empty()) {
      input = a;
    } else {
      // A second input name clears the first, so the check below reports usage instead of
      // compiling only one file.
      input.clear();
      break;
    }
  }
  if (input.empty() || output.empty()) {
    std::cerr << "usage: tlbc INPUT.idl -o OUTPUT.tlb (see tlbc --help)\n";
    return 2;
  }
  std::ifstream in(input, std::ios::binary);
  if (!in) {
    std::cerr << input << ": error: cannot read the file\n";
    return 1;
  }
  std::stringstream text;
  // The whole file is read in binary mode, so the lexer sees the bytes unchanged, including any
  // NUL or invalid UTF-8 it must reject.
  text << in.rdbuf();
  std::vector<unsigned char> library;
  std::string error;
  if (!tlbc::Compile(text.str(), input, library, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(library.data()), static_cast<std::streamsize>(library.size()));
  // A write that fails deletes the truncated output, so no partial library is left behind.
  if (!out) {
    std::cerr << output << ": error: cannot write the file\n";
    std::remove(output.c_str());
    return 1;
  }
  return 0;
}
