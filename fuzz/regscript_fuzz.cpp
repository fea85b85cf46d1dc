// The registry-script runner on an in-memory registry: the input, read as a
// script resource is read (ANSI text up to the first NUL), runs in register
// mode and then in unregister mode, with the replacements a registration has.
// Each input runs inside a registry transaction that is rolled back, so every
// input meets the same registry.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "quibtest/registry.h"
#include "registration/script_runner.h"

namespace {

void PutKey(LPCWSTR path, LPCWSTR value) {
  HKEY key = 0;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) return;
  const std::u16string text = value;
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * 2));
  RegCloseKey(key);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QUIB_REGISTRY", ":memory:", 1);
  quibtest::UseRegistry(":memory:");
  // Something for forced removals and unregistration to meet.
  PutKey(u"CLSID\\{6E3A5C22-2B7D-4F18-A9C4-5D0E7B31F2A8}\\InprocServer32", u"/lib/quib.so");
  PutKey(u"QuibVoiceRec.quibVoiceRec\\CurVer", u"QuibVoiceRec.quibVoiceRec.1");
  PutKey(u"K\\Deep\\Deeper", u"d");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;  // scripts are small; larger inputs only slow the search
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.substr(0, text.find('\0'));
  std::vector<WCHAR> wide(text.size() + 1, 0);
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));

  ReplacementMap map;
  map.Add(u"Module", u"/opt/Today''s Notes/libquibvoicerec.so");
  map.Add(u"APPKEY", u"");
  map.Add(u"CLSID", u"{6E3A5C22-2B7D-4F18-A9C4-5D0E7B31F2A8}");
  if (RegBeginTransaction() != ERROR_SUCCESS) return 0;
  for (BOOL registerEntries : {TRUE, FALSE}) {
    RegistryScriptParser parser{nullptr, &map};
    RunScript(parser, wide.data(), registerEntries);
  }
  RegEndTransaction(FALSE);
  return 0;
}
