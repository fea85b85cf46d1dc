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

// The recorder created by program identifier, with the event sink connected;
// all released when dropped.
class DemoObject {
 public:
  DemoObject() : sink_(kEventsIid, stdout) {}
  DemoObject(const DemoObject&) = delete;
  DemoObject& operator=(const DemoObject&) = delete;
  ~DemoObject() { Release(); }

  // Disconnects the sink and releases the object.
  void Release() {
    if (point_ && cookie_) point_->Unadvise(cookie_);
    if (point_) point_->Release();
    if (container_) container_->Release();
    if (recorder_) recorder_->Release();
    point_ = nullptr;
    container_ = nullptr;
    recorder_ = nullptr;
    cookie_ = 0;
  }

  // Creates the object; false, having said why, when it cannot be.
  bool Create() {
    CLSID clsid{};
    HRESULT hr = CLSIDFromProgID(Wide(kProgId).c_str(), &clsid);
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, reinterpret_cast<void**>(&recorder_));
    std::printf("create %s -> %s\n", kProgId, DescribeHresult(hr).c_str());
    if (FAILED(hr)) {
      Fail("demo: cannot create " + std::string(kProgId) + ": " + DescribeHresult(hr));
      return false;
    }
    return true;
  }

  // Connects the event sink; whether it was.
  bool Connect() {
    HRESULT hr = recorder_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container_));
    if (SUCCEEDED(hr)) hr = container_->FindConnectionPoint(kEventsIid, &point_);
    if (SUCCEEDED(hr)) hr = point_->Advise(static_cast<IDispatch*>(&sink_), &cookie_);
    std::printf("connect the event sink -> %s\n", DescribeHresult(hr).c_str());
    return SUCCEEDED(hr);
  }

  IDispatch* recorder() const { return recorder_; }
  const EventSink& sink() const { return sink_; }

 private:
  EventSink sink_;
  IDispatch* recorder_ = nullptr;
  IConnectionPointContainer* container_ = nullptr;
  IConnectionPoint* point_ = nullptr;
  DWORD cookie_ = 0;
};

// Records for the given time once the control has started, showing progress.
bool RecordNote(IDispatch* recorder, const EventSink& sink, HWND control, const std::string& output,
                double seconds) {
  if (!Call(recorder, "Record", {StringArg(output)}, "\"" + output + "\"")) return false;
  if (sink.Saw(VRN_RECORD_START)) {
    std::printf("  (recording for %g s: speak now)\n", seconds);
    ProgressLine progress("recording");
    PumpMessages(seconds, [&] { return sink.Saw(VRN_ERROR); }, [&] { progress.Show(control); });
    progress.End();
  }
  return ReportSoundFailure(sink, "recording") && Call(recorder, "Stop", {}, "");
}

// Plays the note back and waits for the control to report its end.
bool PlayNote(IDispatch* recorder, const EventSink& sink, HWND control, double seconds) {
  bool ok = Call(recorder, "Play", {}, "");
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
  return ok && ReportSoundFailure(sink, "playing");
}

// Saves the note, describes the file and plays it once more with PlayFile.
bool SaveNote(IDispatch* recorder, const EventSink& sink, const std::string& output) {
  bool ok = Call(recorder, "Save", {}, "");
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
  return ok;
}

// Creates the object, connects the sink and makes the calls; whether every
// step did what it should.
bool RunDemo(const std::string& output, double seconds, bool show) {
  DemoObject object;
  if (!object.Create()) return false;
  const bool connected = object.Connect();
  IDispatch* recorder = object.recorder();
  const EventSink& sink = object.sink();

  // Shown only with --show: on a desktop the demo otherwise opens no window.
  HWND parent = CreateWindowWithProc(nullptr, show ? WS_VISIBLE : 0, 0, 0, 240, 320, 0, 0);
  const char* display = std::getenv("DISPLAY");
  if (show && (!display || !*display)) std::printf("(--show: DISPLAY is not set, nothing is shown)\n");
  std::printf("parent window 0x%08X\n\n", static_cast<unsigned>(parent));

  bool ok = connected && parent != 0;
  ok = ok && Call(recorder, "Init", {StringArg(output), Number(static_cast<LONG>(parent)), Number(0)},
                  "\"" + output + "\", " + std::to_string(parent) + ", 0");
  VARIANT handle{};
  ok = ok && Call(recorder, "HWnd", {}, "", &handle);
  auto control = static_cast<HWND>(handle.lVal);
  ok = ok && Call(recorder, "Show", {}, "");
  ok = ok && RecordNote(recorder, sink, control, output, seconds);
  ok = ok && PlayNote(recorder, sink, control, seconds);
  ok = ok && SaveNote(recorder, sink, output);
  std::printf("\n%d event(s) received\n", sink.events());

  object.Release();  // before its parent window goes
  if (parent) DestroyWindow(parent);
  return ok;
}

struct DemoOptions {
  std::string library = DefaultLibraryPath();
  std::string output = "quibvoicerec-demo.wav";
  double seconds = 3;
  bool show = false;
};

// Reads the command line; false, having said why, when it is wrong.
bool ParseDemoOptions(const Args& args, DemoOptions* options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--show") {
      options->show = true;
    } else if (args[i] == "--output" || args[i] == "--seconds" || args[i] == "--device") {
      if (i + 1 >= args.size()) {
        Fail("demo: " + args[i] + " needs a value (see quibhost demo --help)");
        return false;
      }
      if (args[i] == "--output") {
        options->output = args[++i];
      } else if (args[i] == "--device") {
        setenv("QUIB_SOUND_DEVICE", args[++i].c_str(), 1);
      } else {
        char* end = nullptr;
        options->seconds = std::strtod(args[++i].c_str(), &end);
        if (*end || options->seconds < 0 || options->seconds > 600) {
          Fail("demo: --seconds takes a number from 0 to 600");
          return false;
        }
      }
    } else if (!args[i].empty() && args[i][0] == '-') {
      Fail("demo: unknown option '" + args[i] + "' (see quibhost demo --help)");
      return false;
    } else {
      options->library = args[i];
    }
  }
  options->output = std::filesystem::absolute(options->output).string();
  return true;
}

// A folder of the demo's own, for its registry and a virtual sound device;
// removed when dropped.
class DemoFolder {
 public:
  DemoFolder() {
    const char* temporary = std::getenv("TMPDIR");
    std::string pattern = std::string(temporary && *temporary ? temporary : "/tmp") + "/quibhost-demo-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      Fail("demo: cannot make a folder for its registry and sound: " + pattern + ": " + std::strerror(errno));
      return;
    }
    path_ = std::filesystem::absolute(pattern);
  }
  DemoFolder(const DemoFolder&) = delete;
  DemoFolder& operator=(const DemoFolder&) = delete;
  ~DemoFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

  // Empty when it could not be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The registry the demo registers in: the user's when one is named (and does
// not already register the class), else one in folder. False, having said
// why, when the demo must not go on.
bool ChooseDemoRegistry(const std::filesystem::path& folder) {
  const char* named = std::getenv("QUIB_REGISTRY");
  if (named && *named) {
    // The user's registry: a registration there is theirs, not the demo's.
    CLSID existing{};
    if (SUCCEEDED(CLSIDFromProgID(Wide(kProgId).c_str(), &existing))) {
      Fail("demo: " + std::string(named) + " already registers " + kProgId +
           "; the demo would replace and then remove that registration (run it without --registry)");
      return false;
    }
  } else {
    setenv("QUIB_REGISTRY", (folder / "registry.db").c_str(), 1);
  }
  return true;
}

}  // namespace

int DemoCommand(const Args& args) {
  if (WantsHelp(args)) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  DemoOptions options;
  if (!ParseDemoOptions(args, &options)) return kExitUsage;
  DemoFolder folder;
  if (folder.path().empty()) return kExitFailure;
  if (!ChooseDemoRegistry(folder.path())) return kExitFailure;

  DemoSound sound = ChooseDemoSound(folder.path().string(), options.seconds);
  std::printf("quibhost demo\n  library  %s\n  registry %s\n  output   %s\n  %s\n\n", options.library.c_str(),
              std::getenv("QUIB_REGISTRY"), options.output.c_str(), sound.notice.c_str());
  if (sound.failed) {
    Fail("demo: the sound device \"" + sound.device + "\" cannot record (see --device)");
    return kExitFailure;
  }

  int exitCode = CallRegistrationExport(options.library, false, false);
  if (exitCode != kExitOk) return exitCode;
  bool ok = RunDemo(options.output, options.seconds, options.show);
  CoFreeUnusedLibraries();
  int unregistered = CallRegistrationExport(options.library, true, false);
  if (!ok) return kExitFailure;
  return unregistered;
}

}  // namespace quibhost
