// A client written only against the installed headers and libraries:
// registers the server, creates its object by program identifier, calls it
// early-bound and late-bound, and counts the events its sink receives.
//   client NOTE.wav [SERVER]  (SERVER defaults to QUIB_SERVER when built with it)
#include <cstdio>
#include <string>

#include "platform/activation.h"
#include "platform/automation.h"
#include "platform/loader.h"
#include "platform/windowing.h"
#include "quibvoicerec.h"

namespace {

// Copies each char into one char16_t, so text converts correctly only when it is ASCII; bytes
// above 127 do not become the characters they encode.
std::u16string Wide(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

// Event sink passed to Advise. It lives on main's stack, so AddRef and Release return fixed values
// and never delete it.
class Sink final : public IDispatch {
 public:
  // Answers IUnknown, IDispatch and the events dispinterface with itself and takes no reference,
  // because the counts are not tracked.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__IquibVoiceRecEvents) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Counts only calls to DISPID 1 that carry exactly three arguments; every other call is
  // acknowledged with S_OK and ignored.
  HRESULT Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (member == 1 && params && params->cArgs == 3) ++events;
    return S_OK;
  }
  int events = 0;
};

// Returns 0 or 1 so main can add the results into one failure total.
int Check(bool ok, const char* what) {
  std::printf("%s: %s\n", what, ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}

using Export = HRESULT (*)();

// Loads the server library, runs a parameterless export by name and frees the library again; a
// library that will not load or a missing export gives E_FAIL.
HRESULT CallExport(const std::u16string& server, const char16_t* name) {
  HMODULE module = LoadLibraryW(server.c_str());
  if (!module) return E_FAIL;
  auto run = reinterpret_cast<Export>(GetProcAddressW(module, name));
  HRESULT hr = run ? run() : E_FAIL;
  FreeLibrary(module);
  return hr;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef QUIB_SERVER
  // When QUIB_SERVER is not defined the server argument is required; leaving it out leaves
  // serverPath null, and the usage check below rejects that.
  const char* serverPath = argc == 3 ? argv[2] : QUIB_SERVER;
#else
  const char* serverPath = argc == 3 ? argv[2] : nullptr;
#endif
  if (argc < 2 || argc > 3 || !serverPath) {
    std::fprintf(stderr, "usage: client NOTE.wav [SERVER]\n");
    // Exit code 2 separates a usage error from the exit code 1 used for failed checks.
    return 2;
  }
  std::printf("server %s\n", serverPath);
  std::u16string server = Wide(serverPath);
  // Registration comes first because CLSIDFromProgID below resolves the program identifier through
  // the registration.
  int failures = Check(SUCCEEDED(CallExport(server, u"DllRegisterServer")), "register");

  CLSID clsid{};
  IquibVoiceRec* recorder = nullptr;
  HRESULT hr = CLSIDFromProgID(u"QuibVoiceRec.quibVoiceRec", &clsid);
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IquibVoiceRec, reinterpret_cast<void**>(&recorder));
  // Also requires the identifier to resolve to the class identifier declared in the header.
  failures += Check(SUCCEEDED(hr) && clsid == CLSID_quibVoiceRec, "create early-bound");
  // Nothing further can run without the object, so the program stops here with 1 whatever the
  // count so far.
  if (!recorder) return 1;

  Sink sink;
  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  hr = recorder->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(DIID__IquibVoiceRecEvents, &point);
  // The chain stops at the first failure; if Advise fails, cookie stays 0 and cleanup skips
  // Unadvise.
  if (SUCCEEDED(hr)) hr = point->Advise(&sink, &cookie);
  failures += Check(SUCCEEDED(hr), "connect the sink");

  HWND parent = CreateWindowWithProc(nullptr, WS_VISIBLE, 0, 0, 240, 320, 0, 0);
  std::u16string note = Wide(argv[1]);
  BSTR file = SysAllocString(note.c_str());
  // The window handle is narrowed to LONG to fit Init's parameter.
  failures += Check(recorder->Init(file, static_cast<LONG>(parent), 0) == S_OK, "Init");
  // Stop runs only if Record returned S_OK.
  failures += Check(recorder->Record(file) == S_OK && recorder->Stop() == S_OK, "Record, Stop");

  // The same object late-bound: Active by name through IDispatch.
  IDispatch* dispatch = nullptr;
  DISPID active = DISPID_UNKNOWN;
  LPOLESTR name = const_cast<LPOLESTR>(u"Active");
  VARIANT result{};
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  hr = recorder->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  if (SUCCEEDED(hr)) hr = dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &active);
  if (SUCCEEDED(hr))
    hr = dispatch->Invoke(active, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr);
  // Requires dispatch ID 11 for Active and a 4-byte integer result.
  failures += Check(SUCCEEDED(hr) && active == 11 && result.vt == VT_I4, "late-bound Active");
  if (dispatch) dispatch->Release();

  failures += Check(recorder->Save() == S_OK, "Save");
  failures += Check(sink.events >= 3, "events received");
  std::printf("%d event(s)\n", sink.events);

  // Unadvise comes before the releases so the object stops calling a sink that is about to go out
  // of scope.
  if (point && cookie) point->Unadvise(cookie);
  if (point) point->Release();
  if (container) container->Release();
  recorder->Release();
  SysFreeString(file);
  DestroyWindow(parent);
  // Lets the in-process server be unloaded before its export is called again through a fresh load.
  CoFreeUnusedLibraries();
  failures += Check(SUCCEEDED(CallExport(server, u"DllUnregisterServer")), "unregister");
  // Turns the summed failures into exit code 0 or 1.
  return failures == 0 ? 0 : 1;
}
