// .reg import: quibhost's importer applies the input as a .reg file to an
// in-memory registry, which is then exported (names and values that the
// importer let through must export). Each input runs inside a registry
// transaction that is rolled back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "fuzz_support.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "quibtest/registry.h"

namespace quibhost {

// The command's messages are not wanted here.
void Fail(const std::string&) {}
bool WantsHelp(const Args&) { return false; }
std::string RegistryFailure() { return {}; }

}  // namespace quibhost

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QUIB_REGISTRY", ":memory:", 1);
  quibtest::UseRegistry(":memory:");
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();  // the export's text
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static quibfuzz::ScratchFile file("import.reg");
  if (!quibfuzz::WriteFile(file.path, data, size)) return 0;
  if (RegBeginTransaction() != ERROR_SUCCESS) return 0;
  if (quibhost::RegCommand({"import", file.path}) == quibhost::kExitOk &&
      quibhost::RegCommand({"export"}) != quibhost::kExitOk)
    std::abort();  // what was imported must export
  RegEndTransaction(FALSE);
  return 0;
}
