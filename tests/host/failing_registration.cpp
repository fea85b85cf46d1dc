// A library whose registration exports both fail, as a library that cannot
// write its entries reports it.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int32_t DllRegisterServer() {
  return static_cast<std::int32_t>(0x80004005u);
}
extern "C" __attribute__((visibility("default"))) std::int32_t DllUnregisterServer() {
  return static_cast<std::int32_t>(0x80004005u);
}
