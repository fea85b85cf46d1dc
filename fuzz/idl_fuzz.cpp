// The IDL compiler: any source it accepts must give a type library that the
// runtime's decoder accepts too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler.h"
#include "typelib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const std::string source(reinterpret_cast<const char*>(data), size);
  std::vector<unsigned char> out;
  std::string error;
  if (!tlbc::Compile(source, "fuzz.idl", out, error)) return 0;
  oleaut::RawLibrary raw;
  if (FAILED(oleaut::DecodeLibrary(out.data(), out.size(), raw))) std::abort();  // it compiled what cannot load
  return 0;
}
