// quibhost demo: the library used end to end as a device's script would use
// it: register, create by program identifier, connect an event sink, record a
// voice note from the sound device through late-bound calls, play it back,
// save it, unregister.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "commands.h"
#include "demo_sound.h"
#include "dispatch_client.h"
#include "event_sink.h"
#include "hresult_names.h"
#include "platform/activation.h"
#include "platform/voicectl.h"
#include "platform/windowing.h"
#include "quibcore/audio.h"
#include "quibcore/little_endian.h"
#include "wide.h"

namespace quibhost {

namespace {

constexpr const char* kHelp =
    "usage: quibhost [--registry FILE] demo [--output WAV] [--seconds N] [--device PCM] [--show] [LIBRARY]\n"
    "\n"
    "Registers LIBRARY (default: the library installed with this quibhost, or in a\n"
    "build tree the one built with it), creates its object by\n"
    "\"QuibVoiceRec.quibVoiceRec\", connects an event sink, makes a parent window and\n"
    "calls Init, Show, Record, Stop, Play and Save late-bound, printing each call and\n"
    "each event. It records your voice from the sound device for N seconds, showing\n"
    "the time and the input level, plays the note back and waits, pumping messages,\n"
    "until the control reports that playing stopped. The note is saved as WAV\n"
    "(16-bit PCM, mono, 16 kHz; default: quibvoicerec-demo.wav in the current\n"
    "folder) and played once more with PlayFile; then the library is unregistered.\n"
    "\n"
    "The sound device is ALSA's \"default\" (on a desktop: the sound server), or the\n"
    "PCM named by --device or QUIB_SOUND_DEVICE. When the default device has no\n"
    "capture side, the demo says so and records a built-in test signal through a\n"
    "virtual ALSA device instead, writing what it plays to a file rather than to a\n"
    "speaker; a named device that cannot record is an error.\n"
    "Without --registry (or QUIB_REGISTRY) the demo uses a registry file of its own.\n"
    "  --output WAV   where the recording goes\n"
    "  --seconds N    how long to record (default 3)\n"
    "  --device PCM   the ALSA device to record from and play to\n"
    "  --show         show the parent window and the control on the display (DISPLAY)\n"
    "                 while it records and plays; its buttons work meanwhile\n"
    "Exit codes: 0 the note was recorded, played and saved; 1 a step failed; 2 usage;\n"
    "3 the library does not load; 4 it lacks the registration routine.\n";

constexpr IID kEventsIid = {0x6E3A5C23, 0x2B7D, 0x4F18, {0xA9, 0xC4, 0x5D, 0x0E, 0x7B, 0x31, 0xF2, 0xA8}};
constexpr const char* kProgId = "QuibVoiceRec.quibVoiceRec";

// Makes one late-bound call and prints it with its result.
bool Call(IDispatch* object, const std::string& member, std::vector<VARIANT> args, const std::string& shown,
          VARIANT* value = nullptr) {
  std::printf("call %s(%s)\n", member.c_str(), shown.c_str());
  std::fflush(stdout);
  CallOutcome outcome = CallMember(object, member, args);
  ClearArguments(args);
  bool ok = SUCCEEDED(outcome.hr);
  if (ok)
    std::printf("  -> %s%s\n", DescribeHresult(outcome.hr).c_str(),
                outcome.result.vt == VT_EMPTY ? "" : (", value " + FormatVariant(outcome.result)).c_str());
  else
    std::printf("  -> failed: %s\n", outcome.error.c_str());
  if (value)
    *value = outcome.result;
  else
    VariantClear(&outcome.result);
  return ok;
}


VARIANT Number(LONG n) {
  VARIANT v{};
  v.vt = VT_I4;
  v.lVal = n;
  return v;
}

VARIANT StringArg(const std::string& text) {
  std::u16string wide = Wide(text);
  VARIANT v{};
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  return v;
}

// The canonical header of a WAV file the control wrote.
struct WavHeader {
  bool read = false;
  unsigned channels = 0, rate = 0, bytesPerSec = 0, bits = 0, dataBytes = 0;
  double Seconds() const { return bytesPerSec ? double(dataBytes) / bytesPerSec : 0; }
};

WavHeader ReadWavHeader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char h[44] = {};
  WavHeader header;
  if (!in.read(reinterpret_cast<char*>(h), 44)) return header;
  using quibcore::GetLe16;
  using quibcore::GetLe32;
  return {true, GetLe16(h + 22), GetLe32(h + 24), GetLe32(h + 28), GetLe16(h + 34), GetLe32(h + 40)};
}

// The WAV file's format in words.
std::string DescribeWav(const WavHeader& h) {
  if (!h.read) return "too short for a WAV file";
  char text[160];
  std::snprintf(text, sizeof text, "RIFF WAVE PCM, %u channel(s), %u Hz, %u-bit, %.2f s, %u data bytes", h.channels,
                h.rate, h.bits, h.Seconds(), h.dataBytes);
  return text;
}

// After the control reported an error: what the sound device said.
bool ReportSoundFailure(const EventSink& sink, const char* step) {
  if (!sink.Saw(VRN_ERROR)) return true;
  quibcore::SoundError error = quibcore::LastSoundError();
  Fail(std::string("demo: ") + step + " failed: " + (error ? error.text : "the control reported an error"));
  return false;
}

// Creates the object, connects the sink and makes the calls; whether every
// step did what it should.
bool RunDemo(const std::string& output, double seconds, bool show) {
  CLSID clsid{};
  HRESULT hr = CLSIDFromProgID(Wide(kProgId).c_str(), &clsid);
  IDispatch* recorder = nullptr;
  if (SUCCEEDED(hr))
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&recorder));
  std::printf("create %s -> %s\n", kProgId, DescribeHresult(hr).c_str());
  if (FAILED(hr)) {
    Fail("demo: cannot create " + std::string(kProgId) + ": " + DescribeHresult(hr));
    return false;
  }
  EventSink sink(kEventsIid, stdout);
  IConnectionPointContainer* container = nullptr;
  IConnectionPoint* point = nullptr;
  DWORD cookie = 0;
  hr = recorder->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container));
  if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(kEventsIid, &point);
  if (SUCCEEDED(hr)) hr = point->Advise(static_cast<IDispatch*>(&sink), &cookie);
  std::printf("connect the event sink -> %s\n", DescribeHresult(hr).c_str());

  // Shown only with --show: on a desktop the demo otherwise opens no window.
  HWND parent = CreateWindowWithProc(nullptr, show ? WS_VISIBLE : 0, 0, 0, 240, 320, 0, 0);
  const char* display = std::getenv("DISPLAY");
  if (show && (!display || !*display)) std::printf("(--show: DISPLAY is not set, nothing is shown)\n");
  std::printf("parent window 0x%08X\n\n", static_cast<unsigned>(parent));

  bool ok = SUCCEEDED(hr) && parent != 0;
  ok = ok && Call(recorder, "Init", {StringArg(output), Number(static_cast<LONG>(parent)), Number(0)},
                  "\"" + output + "\", " + std::to_string(parent) + ", 0");
  VARIANT handle{};
  ok = ok && Call(recorder, "HWnd", {}, "", &handle);
  auto control = static_cast<HWND>(handle.lVal);
  ok = ok && Call(recorder, "Show", {}, "");
  ok = ok && Call(recorder, "Record", {StringArg(output)}, "\"" + output + "\"");
  if (ok && sink.Saw(VRN_RECORD_START)) {
    std::printf("  (recording for %g s: speak now)\n", seconds);
    ProgressLine progress("recording");
    PumpMessages(seconds, [&] { return sink.Saw(VRN_ERROR); }, [&] { progress.Show(control); });
    progress.End();
  }
  ok = ok && ReportSoundFailure(sink, "recording");
  ok = ok && Call(recorder, "Stop", {}, "");
  ok = ok && Call(recorder, "Play", {}, "");
  if (ok && sink.Saw(VRN_PLAY_START)) {
    // The control says by itself when the note has played to its end.
    std::printf("  (playing the note back, waiting for \"playing stopped\")\n");
    ProgressLine progress("playing");
    bool ended = PumpMessages(seconds + 5, [&] { return sink.Saw(VRN_PLAY_STOP) || sink.Saw(VRN_ERROR); },
                              [&] { progress.Show(control); });
    progress.End();
    if (!ended) std::printf("  (the control did not report the end of play in time: stopping it)\n");
    if (!ended) ok = Call(recorder, "Stop", {}, "");
  }
  ok = ok && ReportSoundFailure(sink, "playing");
  ok = ok && Call(recorder, "Save", {}, "");
  VARIANT active{};
  ok = ok && Call(recorder, "Active", {}, "", &active);
  if (ok && !sink.Saw(VRN_OK)) {
    Fail("demo: the note could not be written to " + output);
    ok = false;
  }
  if (ok) {
    WavHeader note = ReadWavHeader(output);
    std::printf("\nrecorded %s\n  %s\n\n", output.c_str(), DescribeWav(note).c_str());
    ok = Call(recorder, "PlayFile", {StringArg(output)}, "\"" + output + "\"");
    // PlayFile plays in the background: stay while it is heard.
    if (ok) PumpMessages(note.Seconds() + 0.2, nullptr, nullptr);
  }
  std::printf("\n%d event(s) received\n", sink.events());

  if (point && cookie) point->Unadvise(cookie);
  if (point) point->Release();
  if (container) container->Release();
  recorder->Release();
  if (parent) DestroyWindow(parent);
  return ok;
}

}  // namespace

int DemoCommand(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  std::string library = DefaultLibraryPath(), output = "quibvoicerec-demo.wav";
  double seconds = 3;
  bool show = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--show") {
      show = true;
    } else if (args[i] == "--output" || args[i] == "--seconds" || args[i] == "--device") {
      if (i + 1 >= args.size()) {
        Fail("demo: " + args[i] + " needs a value (see quibhost demo --help)");
        return kExitUsage;
      }
      if (args[i] == "--output") {
        output = args[++i];
      } else if (args[i] == "--device") {
        setenv("QUIB_SOUND_DEVICE", args[++i].c_str(), 1);
      } else {
        char* end = nullptr;
        seconds = std::strtod(args[++i].c_str(), &end);
        if (*end || seconds < 0 || seconds > 600) {
          Fail("demo: --seconds takes a number from 0 to 600");
          return kExitUsage;
        }
      }
    } else if (!args[i].empty() && args[i][0] == '-') {
      Fail("demo: unknown option '" + args[i] + "' (see quibhost demo --help)");
      return kExitUsage;
    } else {
      library = args[i];
    }
  }
  output = std::filesystem::absolute(output).string();

  // A folder of the demo's own, for its registry and a virtual sound device;
  // removed on every way out.
  const char* temporary = std::getenv("TMPDIR");
  std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/quibhost-demo-XXXXXX";
  if (!mkdtemp(pattern.data())) {
    Fail("demo: cannot make a folder for its registry and sound: " + pattern + ": " + std::strerror(errno));
    return kExitFailure;
  }
  const std::filesystem::path folder = std::filesystem::absolute(pattern);
  struct RemoveFolder {
    std::filesystem::path path;
    ~RemoveFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removeFolder{folder};
  const char* named = std::getenv("QUIB_REGISTRY");
  if (named && *named) {
    // The user's registry: a registration there is theirs, not the demo's.
    CLSID existing{};
    if (SUCCEEDED(CLSIDFromProgID(Wide(kProgId).c_str(), &existing))) {
      Fail("demo: " + std::string(named) + " already registers " + kProgId +
           "; the demo would replace and then remove that registration (run it without --registry)");
      return kExitFailure;
    }
  } else {
    setenv("QUIB_REGISTRY", (folder / "registry.db").c_str(), 1);
  }

  DemoSound sound = ChooseDemoSound(folder.string(), seconds);
  std::printf("quibhost demo\n  library  %s\n  registry %s\n  output   %s\n  %s\n\n", library.c_str(),
              std::getenv("QUIB_REGISTRY"), output.c_str(), sound.notice.c_str());
  if (sound.failed) {
    Fail("demo: the sound device \"" + sound.device + "\" cannot record (see --device)");
    return kExitFailure;
  }

  int exitCode = CallRegistrationExport(library, false, false);
  if (exitCode != kExitOk) return exitCode;
  bool ok = RunDemo(output, seconds, show);
  CoFreeUnusedLibraries();
  int unregistered = CallRegistrationExport(library, true, false);
  if (!ok) return kExitFailure;
  return unregistered;
}

}  // namespace quibhost
