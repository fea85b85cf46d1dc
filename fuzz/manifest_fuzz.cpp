// The resource-manifest reader: quib_rescomp run on the input as its manifest,
// in a folder with a few files for the manifest to name. Every outcome is an
// exit code (0 or 1), never an abort.
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"

int QuibRescompMain(int argc, char** argv);  // quib_rescomp's main, built under this name

namespace {

std::string g_folder;

void Put(const std::string& name, const std::string& text) {
  const std::string path = g_folder + "/" + name;
  quibfuzz::WriteFile(path, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = quibfuzz::ScratchPath("manifest");
  mkdir(g_folder.c_str(), 0700);
  mkdir((g_folder + "/folder").c_str(), 0700);
  Put("a.rgs", "HKCR { A = s 'b' }\r\n");
  Put("a.bin", std::string("\x00\x01\x02\xff", 4));
  Put("v.version", "FileVersion = 1.0.0.1\nProductVersion = 1.0.0.1\nCompanyName = quib\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  const std::string manifest = g_folder + "/m.manifest";
  if (!quibfuzz::WriteFile(manifest, data, size)) return 0;
  std::vector<std::string> words = {"quib_rescomp", "--manifest", manifest, "--output", "/dev/null"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int code = QuibRescompMain(static_cast<int>(words.size()), argv.data());
  if (code != 0 && code != 1) std::abort();
  return 0;
}
