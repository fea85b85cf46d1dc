// LoadTypeLib: type-library files, the TYPELIB resource of a module file, and
// the built-in standard library.
#include <algorithm>

#include "quibcore/files.h"
#include "quibcore/utf.h"
#include "quibtest/faults.h"
#include "quibtest/oleaut.h"
#include "typelib.h"

namespace oleaut {


namespace {

// No type library is larger than 64 MiB.
HRESULT ReadFile(const std::string& path, std::vector<unsigned char>& out) {
  // The limit is 64 << 20 bytes. A missing or unopenable file gives TYPE_E_CANTLOADLIBRARY, and
  // any other outcome that is not Read gives TYPE_E_IOERROR.
  switch (quibcore::ReadWholeFile(path, std::size_t{64} << 20, out)) {
    case quibcore::FileRead::Read:
      return S_OK;
    case quibcore::FileRead::Missing:
    case quibcore::FileRead::CannotOpen:
      return TYPE_E_CANTLOADLIBRARY;
    default:
      return TYPE_E_IOERROR;
  }
}

bool IsCompiledLibrary(const std::vector<unsigned char>& data) {
  // Only the magic is tested here; DecodeLibrary does the full check.
  return data.size() >= 4 && std::equal(data.begin(), data.begin() + 4, tlbformat::kMagic);
}

std::size_t LiveLibraries() { return static_cast<std::size_t>(quibtest::LiveTypeLibraries()); }
const quibtest::LiveCounter kLibraryCounter{"type libraries", &LiveLibraries};

}  // namespace
}  // namespace oleaut

HRESULT LoadTypeLib(LPCWSTR path, ITypeLib** out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  if (!path || !*path) return E_INVALIDARG;
  // Injected faults are checked before any path handling, so the built-in library can be made to
  // fail too.
  if (quibtest::CallFails(quibtest::Service::LoadTypeLibrary)) return TYPE_E_CANTLOADLIBRARY;
  // A path ending in stdole2.tlb is answered with the built-in library and no file is read.
  if (oleaut::IsStandardLibraryPath(path)) {
    *out = oleaut::StandardLibrary();
    return S_OK;
  }
  std::vector<unsigned char> data;
  HRESULT hr = oleaut::ReadFile(quibcore::ToUtf8(path), data);
  if (FAILED(hr)) return hr;
  // Data without the magic is taken as a module file, and its TYPELIB resource replaces the bytes
  // read.
  if (!oleaut::IsCompiledLibrary(data)) {
    data.clear();
    hr = oleaut::ReadModuleTypeLib(path, data);
    if (FAILED(hr)) return hr;
  }
  oleaut::RawLibrary raw;
  hr = oleaut::DecodeLibrary(data.data(), data.size(), raw);
  if (FAILED(hr)) return hr;
  return oleaut::CreateTypeLib(std::move(raw), out);
}
