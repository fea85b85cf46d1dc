// The voice recorder control: a dialog window with record, play and stop
// buttons that records the voice from the sound device's capture side on an
// audio thread, plays it back through the playback side, and on OK writes it
// as a RIFF WAVE file (libsndfile) to the name it was created with. What the
// audio thread has to say (playing reached its end, the device failed) is
// posted to the control's window and handled on the window's own thread.
//
// Tests may replace the device by a generated source (a tone or a WAVE file)
// on a clock they drive.
//
// Sections: the test sources and the clock; notification records; the
// control; the view (drawing is in voicectl_view.cpp); VoiceRecorder_Create;
// the meter; test hooks.
#include <sndfile.h>
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <new>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/sound.h"
#include "platform/sync.h"
#include "platform/voicectl.h"
#include "platform/windowing.h"
#include "quibcore/audio.h"
#include "quibcore/display.h"
#include "quibcore/files.h"
#include "quibcore/little_endian.h"
#include "quibcore/utf.h"
#include "quibtest/journal.h"
#include "quibtest/faults.h"
#include "quibtest/voicectl.h"
#include "quibvoicectl/meter.h"
#include "voicectl_view.h"

namespace {

// ---- The test sources and the clock ----------------------------------------

struct Format {
  WORD channels;
  DWORD samplesPerSec;
  WORD bitsPerSample;
  WORD BlockAlign() const { return static_cast<WORD>(channels * (bitsPerSample / 8)); }
};

// Where recordings come from: the sound device unless a test chose a tone or a file.
struct Source {
  bool generated = false;
  bool fromFile = false;
  std::string path;
  DWORD frequency = 440;
  Format format{1, 8000, 16};
};

std::mutex g_lock;  // the source, the clock, the control table and the logs
Source g_source;
bool g_clockDriven = false;
unsigned long long g_drivenNow = 0;

unsigned long long RealMilliseconds() {
  using namespace std::chrono;
  return static_cast<unsigned long long>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

unsigned long long Now() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_clockDriven ? g_drivenNow : RealMilliseconds();
}

using quibcore::AppendLe16;
using quibcore::AppendLe32;
using quibcore::GetLe16;
using quibcore::GetLe32;

// A capture: the source's format and, for a file, its samples.
struct Capture {
  Format format;
  bool fromFile;
  DWORD frequency;
  std::vector<unsigned char> fileSamples;
};

// A test's source file is read whole: at most 256 MiB.
constexpr std::size_t kLargestSourceFile = std::size_t{256} << 20;

// Reads the PCM samples of a RIFF WAVE file.
std::optional<Capture> OpenFileSource(const std::string& path) {
  std::vector<unsigned char> bytes;
  if (quibcore::ReadWholeFile(path, kLargestSourceFile, bytes) != quibcore::FileRead::Read) return std::nullopt;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  std::optional<Format> format;
  std::optional<Capture> capture;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const unsigned char* chunk = bytes.data() + at;
    std::size_t length = GetLe32(chunk + 4);
    if (length > bytes.size() - at - 8) return std::nullopt;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16) {
      if (GetLe16(chunk + 8) != 1) return std::nullopt;  // PCM only
      format = Format{GetLe16(chunk + 10), GetLe32(chunk + 12), GetLe16(chunk + 22)};
    } else if (std::memcmp(chunk, "data", 4) == 0 && format && !capture) {
      capture = Capture{*format, true, 0, std::vector<unsigned char>(chunk + 8, chunk + 8 + length)};
    }
    at += 8 + length + (length & 1);
  }
  if (!capture) return std::nullopt;
  const Format& f = capture->format;
  bool usable = f.channels >= 1 && f.samplesPerSec >= 1 && (f.bitsPerSample == 8 || f.bitsPerSample == 16);
  if (!usable) return std::nullopt;
  return capture;
}

// A generated source: tests only.
std::optional<Capture> OpenGeneratedSource(const Source& source) {
  if (source.fromFile) return OpenFileSource(source.path);
  return Capture{source.format, false, source.frequency, {}};
}

Source CurrentSource() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_source;
}

bool ClockDriven() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_clockDriven;
}

// The samples of the first `frames` frames of a capture.
std::vector<unsigned char> Samples(const Capture& capture, DWORD frames) {
  const Format& f = capture.format;
  std::size_t bytes = static_cast<std::size_t>(frames) * f.BlockAlign();
  std::vector<unsigned char> out(bytes, f.bitsPerSample == 8 ? 0x80 : 0x00);  // silence
  if (capture.fromFile) {
    std::size_t copied = std::min(bytes, capture.fileSamples.size());
    if (copied) std::memcpy(out.data(), capture.fileSamples.data(), copied);
    return out;
  }
  const double step = 2.0 * 3.14159265358979323846 * capture.frequency / f.samplesPerSec;
  for (DWORD i = 0; i < frames; ++i) {
    double value = 0.5 * std::sin(step * i);
    for (WORD c = 0; c < f.channels; ++c) {
      unsigned char* at = out.data() + (static_cast<std::size_t>(i) * f.channels + c) * (f.bitsPerSample / 8);
      if (f.bitsPerSample == 8) {
        at[0] = static_cast<unsigned char>(128 + std::lround(value * 127));
      } else {
        auto sample = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value * 32767)));
        at[0] = static_cast<unsigned char>(sample);
        at[1] = static_cast<unsigned char>(sample >> 8);
      }
    }
  }
  return out;
}

std::vector<unsigned char> WaveImage(const Format& f, const std::vector<unsigned char>& samples) {
  std::vector<unsigned char> out;
  DWORD dataBytes = static_cast<DWORD>(samples.size());
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  AppendLe32(out, 36 + dataBytes + (dataBytes & 1));
  out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  AppendLe32(out, 16);
  AppendLe16(out, 1);  // PCM
  AppendLe16(out, f.channels);
  AppendLe32(out, f.samplesPerSec);
  AppendLe32(out, f.samplesPerSec * f.BlockAlign());
  AppendLe16(out, f.BlockAlign());
  AppendLe16(out, f.bitsPerSample);
  out.insert(out.end(), {'d', 'a', 't', 'a'});
  AppendLe32(out, dataBytes);
  out.insert(out.end(), samples.begin(), samples.end());
  if (dataBytes & 1) out.push_back(0);
  return out;
}


// ---- Notification records --------------------------------------------------
//
// lParam is 32 bits wide on every build, so the records live in one page
// mapped below 2 GiB, used as a ring: a record stays intact while up to
// kRecords later notifications are sent (ample for nested sends).

constexpr std::size_t kRecords = 4096 / sizeof(NMHDR);
NMHDR* g_records = nullptr;
std::size_t g_nextRecord = 0;

bool MapRecords() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_records) return true;
  constexpr std::size_t kPage = 4096;
  constexpr std::uintptr_t kLimit = 0x80000000u;  // the address must survive a signed 32-bit lParam
  auto below = [&](void* page) { return page != MAP_FAILED && reinterpret_cast<std::uintptr_t>(page) + kPage <= kLimit; };
  void* page = MAP_FAILED;
  if (sizeof(void*) == 4) {
    page = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  } else {
#ifdef MAP_32BIT
    page = mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    if (page != MAP_FAILED && !below(page)) {
      munmap(page, kPage);
      page = MAP_FAILED;
    }
#endif
    // Elsewhere (or when that fails): address hints walking down from 2 GiB.
    int hinted = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_FIXED_NOREPLACE
    hinted |= MAP_FIXED_NOREPLACE;  // never placed elsewhere, never over a mapping
#endif
    for (std::uintptr_t hint = kLimit - 0x10000; page == MAP_FAILED && hint >= 0x10000; hint -= 0x10000) {
      page = mmap(reinterpret_cast<void*>(hint), kPage, PROT_READ | PROT_WRITE, hinted, -1, 0);
      if (page != MAP_FAILED && !below(page)) {  // a kernel that took the hint as a hint only
        munmap(page, kPage);
        page = MAP_FAILED;
      }
    }
  }
  if (!below(page)) {
    if (page != MAP_FAILED) munmap(page, kPage);
    return false;
  }
  g_records = static_cast<NMHDR*>(page);
  return true;
}

NMHDR* NextRecord() {
  std::lock_guard<std::mutex> hold(g_lock);
  NMHDR* record = &g_records[g_nextRecord];
  g_nextRecord = (g_nextRecord + 1) % kRecords;
  return record;
}

// The journals of notifications and creations keep the latest ones only.
constexpr std::size_t kJournalLength = 4096;
quibtest::Journal<quibtest::VoiceNotification, kJournalLength> g_notifications;

// ---- The control -----------------------------------------------------------

// Recordings from the sound device: 16-bit mono at 16 kHz, the wideband
// speech rate (voice up to 8 kHz, 32 KB a second).
constexpr Format kVoiceFormat{1, 16000, 16};

// The audio thread's message to the control's window: wParam the stream's
// generation, lParam 0 when playing reached its end, else the negative code
// of what failed. The control acts on its link's state, not on the message,
// so a message left over from an earlier stream does nothing.
constexpr UINT kSoundEnded = WM_APP + 0x3E1;
// While recording from the device, this timer moves captured samples from the
// audio thread's ring into the recording, so that a long note needs no large ring.
constexpr UINT kDrainTimer = 0x5644;
constexpr UINT kDrainMs = 100;
// What the ring holds when nobody pumps the control's thread: two minutes.
constexpr std::size_t kRingSamples = 16000 * 120;

// What the audio thread may touch: set before a stream starts, read by its
// thread, never changed while it runs.
struct StreamLink {
  HWND window = 0;
  WPARAM generation = 0;
  std::atomic<bool> ended{false};
  std::atomic<int> code{0};
};

void StreamEnded(void* context, int code) {
  auto* link = static_cast<StreamLink*>(context);
  link->code.store(code);
  link->ended.store(true);
  PostMessageW(link->window, kSoundEnded, link->generation, code);
}

struct Control {
  HWND window = 0;
  HWND parent = 0;
  UINT id = 0;
  std::u16string fileName;
  bool hasFileName = false;
  enum { Idle, Recording, Playing } state = Idle;
  unsigned long long since = 0;    // when recording or playing started
  std::optional<Capture> capture;  // while recording from a generated source
  bool onDevice = false;           // the recording or playing goes through the sound device
  quibcore::SoundStream stream;
  StreamLink link;
  std::unique_ptr<quibcore::SampleRing> ring;  // while recording from the device
  std::vector<std::int16_t> played;            // what the stream plays, as 16-bit samples
  long long requestedUs = 0;                   // when the stream was asked for (benchmarks)
  Format format = kVoiceFormat;                // of the recording
  std::vector<unsigned char> samples;
  bool hasRecording = false;
  bool closing = false;  // sending its closing notification
  bool gone = false;     // its window is destroyed
};

// Shared: a procedure keeps its control alive while a notification it sends
// leads to the control's closing (a sink may cancel it from inside).
std::map<HWND, std::shared_ptr<Control>> g_controls;

std::shared_ptr<Control> Find(HWND window) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_controls.find(window);
  return it == g_controls.end() ? nullptr : it->second;
}

// After a notification: whether the control is still there to go on with.
bool Going(const Control* c) { return !c->closing && !c->gone; }

void UpdateView(Control* c);

// Sends WM_NOTIFY through the control's own window, so that whatever
// procedure holds its dialog slot sees the notification first.
void Notify(Control* c, INT code) {
  UpdateView(c);  // every change of state is notified
  NMHDR* record = NextRecord();
  record->hwndFrom = c->window;
  record->idFrom = c->id;
  record->code = code;
  auto lParam = static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(record));
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_notifications.Add({c->window, code, lParam});
  }
  SendMessageW(c->window, WM_NOTIFY, c->id, lParam);
}

DWORD FramesSince(unsigned long long since, DWORD samplesPerSec) {
  unsigned long long elapsed = Now() - since;
  return static_cast<DWORD>(elapsed * samplesPerSec / 1000);
}

DWORD RecordedMilliseconds(const Control* c) {
  DWORD frames = static_cast<DWORD>(c->samples.size() / c->format.BlockAlign());
  return static_cast<DWORD>(static_cast<unsigned long long>(frames) * 1000 / c->format.samplesPerSec);
}

// Moves what the audio thread captured into the recording.
void Drain(Control* c) {
  if (!c->ring) return;
  std::int16_t buffer[4096];
  for (std::size_t n; (n = c->ring->Pop(buffer, 4096)) > 0;) {
    auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
    c->samples.insert(c->samples.end(), bytes, bytes + n * sizeof *buffer);
  }
}

// Ends the device stream and what it needed; the recording stays.
void EndStream(Control* c) {
  c->stream.Stop();
  if (c->state == Control::Recording) KillTimer(c->window, kDrainTimer);
  Drain(c);
  c->ring.reset();
  c->played.clear();
  c->played.shrink_to_fit();
  c->onDevice = false;
}

// Starts a device stream: the link is set before its thread exists.
void PrepareLink(Control* c) {
  c->link.window = c->window;
  c->link.generation += 1;
  c->link.ended.store(false);
  c->link.code.store(0);
}

// Each returns whether it changed anything.
bool FinishRecording(Control* c, bool report) {
  if (c->state != Control::Recording) return false;
  if (c->onDevice) {
    EndStream(c);
  } else {
    c->format = c->capture->format;
    c->samples = Samples(*c->capture, FramesSince(c->since, c->format.samplesPerSec));
    c->capture.reset();
  }
  c->hasRecording = true;
  c->state = Control::Idle;
  if (report) Notify(c, VRN_RECORD_STOP);
  return true;
}

bool FinishPlaying(Control* c, bool report) {
  if (c->state != Control::Playing) return false;
  if (c->onDevice)
    EndStream(c);
  else
    PlaySoundW(nullptr, nullptr, 0);  // stop the output
  c->state = Control::Idle;
  if (report) Notify(c, VRN_PLAY_STOP);
  return true;
}

// What the audio thread reported: the end of what played, or a device that
// failed. Handled at the posted message, or at any message before it, so that
// a host that does not pump still sees the control stop.
void CheckStream(Control* c) {
  if (!c->onDevice || !c->link.ended.load()) return;
  int code = c->link.code.load();
  if (code != 0) {
    quibcore::SoundError failure = c->stream.Failure();
    quibcore::SetLastSoundError(failure);
  }
  bool recording = c->state == Control::Recording;
  c->stream.Stop();
  if (code != 0) Notify(c, VRN_ERROR);
  if (!Going(c)) return;
  if (recording)
    FinishRecording(c, true);
  else
    FinishPlaying(c, true);
}

// A playing control whose recording has played to its end stops by itself:
// on the driven clock of the tests, or when the device says so.
void CheckEndOfPlay(Control* c) {
  if (c->onDevice) return CheckStream(c);
  if (c->state == Control::Playing && Now() - c->since >= RecordedMilliseconds(c)) FinishPlaying(c, true);
}

long long SteadyMicroseconds() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

bool StartDeviceCapture(Control* c) {
  c->requestedUs = SteadyMicroseconds();
  c->ring.reset(new (std::nothrow) quibcore::SampleRing(kRingSamples));
  quibcore::SoundError error;
  if (!c->ring) {
    error = {-ENOMEM, "no memory to record"};
  } else {
    PrepareLink(c);
    error = c->stream.Capture(quibcore::SoundDeviceName(), {kVoiceFormat.samplesPerSec, kVoiceFormat.channels},
                              c->ring.get(), &StreamEnded, &c->link);
  }
  if (error) {
    quibcore::SetLastSoundError(error);
    c->ring.reset();
    return false;
  }
  c->onDevice = true;
  c->samples.clear();
  c->format = kVoiceFormat;
  SetTimer(c->window, kDrainTimer, kDrainMs, nullptr);
  return true;
}

void StartRecording(Control* c) {
  if (c->state == Control::Recording) return;
  FinishPlaying(c, true);
  if (!Going(c)) return;
  Source source = CurrentSource();
  if (source.generated) {
    std::optional<Capture> capture = OpenGeneratedSource(source);
    if (!capture) {
      Notify(c, VRN_ERROR);
      return;
    }
    c->capture = std::move(capture);
  } else if (!StartDeviceCapture(c)) {
    Notify(c, VRN_ERROR);
    return;
  }
  c->state = Control::Recording;
  c->since = Now();
  Notify(c, VRN_RECORD_START);
}

// The recording as 16-bit samples, the form the device stream takes.
std::vector<std::int16_t> SixteenBit(const Control* c) {
  std::vector<std::int16_t> out;
  if (c->format.bitsPerSample == 16) {
    out.resize(c->samples.size() / 2);
    if (!out.empty()) std::memcpy(out.data(), c->samples.data(), out.size() * 2);
  } else {
    out.reserve(c->samples.size());
    for (unsigned char u : c->samples) out.push_back(static_cast<std::int16_t>((u - 128) * 256));
  }
  return out;
}

bool StartDevicePlayback(Control* c) {
  c->requestedUs = SteadyMicroseconds();
  c->played = SixteenBit(c);
  PrepareLink(c);
  quibcore::SoundError error =
      c->stream.Play(quibcore::SoundDeviceName(), {c->format.samplesPerSec, c->format.channels}, c->played.data(),
                     c->played.size() / c->format.channels, false, &StreamEnded, &c->link);
  if (error) {
    quibcore::SetLastSoundError(error);
    c->played.clear();
    return false;
  }
  c->onDevice = true;
  return true;
}

void StartPlaying(Control* c) {
  if (c->state == Control::Playing) return;
  FinishRecording(c, true);
  if (!Going(c)) return;
  if (!c->hasRecording || c->samples.empty()) {
    Notify(c, VRN_ERROR);
    return;
  }
  if (ClockDriven()) {
    // Tests: the driven clock says when the end is reached.
    std::vector<unsigned char> image = WaveImage(c->format, c->samples);
    PlaySoundW(reinterpret_cast<LPCWSTR>(image.data()), nullptr, SND_MEMORY | SND_ASYNC);
  } else if (!StartDevicePlayback(c)) {
    Notify(c, VRN_ERROR);
    return;
  }
  c->state = Control::Playing;
  c->since = Now();
  Notify(c, VRN_PLAY_START);
}

// Writes the recording as 16-bit (or, from an 8-bit test source, 8-bit) PCM WAVE.
bool WriteRecording(const Control* c) {
  if (!c->hasFileName || c->fileName.empty()) return false;
  SF_INFO info{};
  info.samplerate = static_cast<int>(c->format.samplesPerSec);
  info.channels = c->format.channels;
  info.format = SF_FORMAT_WAV | (c->format.bitsPerSample == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
  std::string path = quibcore::ToUtf8(c->fileName.c_str(), c->fileName.size());
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!file) return false;
  sf_count_t frames = static_cast<sf_count_t>(c->samples.size() / c->format.BlockAlign());
  bool written;
  if (c->format.bitsPerSample == 16) {
    std::vector<std::int16_t> samples = SixteenBit(c);
    written = sf_writef_short(file, samples.data(), frames) == frames;
  } else {
    // Unsigned 8-bit bytes go out as they are.
    written = sf_write_raw(file, c->samples.data(), static_cast<sf_count_t>(c->samples.size())) ==
              static_cast<sf_count_t>(c->samples.size());
  }
  return sf_close(file) == 0 && written;
}

// ---- The view (drawing: voicectl_view.cpp) -----------------------------------

// The loudest sample, 0..32767, among `frames` frames from `frame` on.
int PeakOf(const std::vector<unsigned char>& samples, const Format& f, unsigned long long frame, DWORD frames) {
  std::size_t align = f.BlockAlign(), begin = static_cast<std::size_t>(frame) * align;
  std::size_t end = std::min(samples.size(), begin + static_cast<std::size_t>(frames) * align);
  int peak = 0;
  for (std::size_t at = begin; at + (f.bitsPerSample / 8) <= end; at += f.bitsPerSample / 8) {
    int value = f.bitsPerSample == 8 ? (samples[at] - 128) * 256
                                     : static_cast<std::int16_t>(samples[at] | (samples[at + 1] << 8));
    peak = std::max(peak, std::min(32767, value < 0 ? -value : value));
  }
  return peak;
}

// What the control shows: its state, its time and the level of what it
// records or plays now (from the device, or for a test source from its samples).
voicectl::ControlView ViewOf(const Control& c) {
  voicectl::ControlView view;
  DWORD recorded = c.hasRecording ? RecordedMilliseconds(&c) : 0;
  DWORD elapsed = c.state == Control::Idle ? 0 : static_cast<DWORD>(Now() - c.since);
  switch (c.state) {
    case Control::Recording: {
      view.state = voicectl::ControlView::Recording;
      view.elapsedMs = view.totalMs = elapsed;
      if (c.onDevice) {
        view.level = c.stream.Level();
        break;
      }
      const Format& f = c.capture->format;
      unsigned long long frame = static_cast<unsigned long long>(elapsed) * f.samplesPerSec / 1000;
      view.level = c.capture->fromFile ? PeakOf(c.capture->fileSamples, f, frame, f.samplesPerSec / 20)
                                       : 16384;  // the tone: half of full scale
      break;
    }
    case Control::Playing: {
      view.state = voicectl::ControlView::Playing;
      view.elapsedMs = std::min(elapsed, recorded);
      view.totalMs = recorded;
      if (c.onDevice) {
        view.level = c.stream.Level();
        break;
      }
      unsigned long long frame = static_cast<unsigned long long>(elapsed) * c.format.samplesPerSec / 1000;
      view.level = PeakOf(c.samples, c.format, frame, c.format.samplesPerSec / 20);
      break;
    }
    case Control::Idle: view.totalMs = recorded; break;
  }
  return view;
}

// On a display: repaints the control after a change, and keeps a timer
// repainting it while it records or plays (the time and the meter move).
void UpdateView(Control* c) {
  if (!quibcore::IsOnDisplay(c->window)) return;
  if (c->state != Control::Idle && Going(c))
    SetTimer(c->window, voicectl::kViewTimer, voicectl::kViewIntervalMs, nullptr);
  else
    KillTimer(c->window, voicectl::kViewTimer);
  quibcore::InvalidateWindow(c->window);
  for (HWND button = GetWindow(c->window, GW_CHILD); button; button = GetWindow(button, GW_HWNDNEXT))
    quibcore::InvalidateWindow(button);
}

// Closes the control: the closing notification, then the window goes.
void Close(Control* c, INT code) {
  if (!Going(c)) return;
  c->closing = true;
  Notify(c, code);
  DestroyWindow(c->window);  // WM_DESTROY forgets the control
}

LRESULT ControlProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<Control> keep = Find(window);
  Control* c = keep.get();
  if (!c) return message == WM_INITDIALOG ? TRUE : FALSE;  // not yet (or no longer) a control
  if (message != WM_NOTIFY && message != WM_DESTROY) CheckEndOfPlay(c);
  if (!Going(c) && message != WM_NOTIFY && message != WM_DESTROY) return TRUE;
  switch (message) {
    case WM_COMMAND:
      switch (LowWord(wParam)) {
        case VRC_RECORD: StartRecording(c); return TRUE;
        case VRC_PLAY: StartPlaying(c); return TRUE;
        case VRC_STOP:
          if (!FinishRecording(c, true)) FinishPlaying(c, true);
          return TRUE;
        default: return FALSE;
      }
    case VRM_PLAY: StartPlaying(c); return TRUE;
    case VRM_STOP:
      if (!FinishRecording(c, true)) FinishPlaying(c, true);
      return TRUE;
    case VRM_CANCEL:
    case WM_CLOSE:  // closing the dialog is cancelling it
      FinishRecording(c, false);
      FinishPlaying(c, false);
      c->samples.clear();
      c->hasRecording = false;
      Close(c, VRN_CANCEL);
      return TRUE;
    case VRM_OK:
      FinishRecording(c, true);
      if (Going(c)) FinishPlaying(c, true);
      if (!Going(c)) return TRUE;
      if (WriteRecording(c)) {
        Close(c, VRN_OK);
      } else {
        Notify(c, VRN_ERROR);
        Close(c, VRN_CANCEL);  // closed with nothing written
      }
      return TRUE;
    case WM_TIMER:
      if (wParam == kDrainTimer) {
        Drain(c);
        return TRUE;
      }
      if (wParam != voicectl::kViewTimer) return FALSE;
      UpdateView(c);
      return TRUE;
    case kSoundEnded:
      return TRUE;  // CheckEndOfPlay above has handled it
    case WM_NOTIFY: {
      // Our own notifications go on to the parent, as a control's do.
      auto* record = reinterpret_cast<const NMHDR*>(static_cast<std::uintptr_t>(static_cast<DWORD>(lParam)));
      if (record && record->hwndFrom == window && IsWindow(c->parent)) SendMessageW(c->parent, WM_NOTIFY, wParam, lParam);
      return TRUE;
    }
    case WM_PAINT:
      voicectl::DrawControl(quibcore::PaintTargetOf(window), ViewOf(*c));
      return FALSE;  // as before the control drew itself: left to the default handling
    case WM_DESTROY: {
      c->gone = true;
      c->stream.Stop();  // before the window goes: the audio thread posts to it
      std::lock_guard<std::mutex> hold(g_lock);
      g_controls.erase(window);
      return TRUE;
    }
    default: return FALSE;
  }
}

// A push button: a click (BM_CLICK, or on a display the pointer's button
// pressed and released over it) becomes WM_COMMAND (its id, BN_CLICKED) to
// its parent. GWL_USERDATA holds whether it is pressed.
LRESULT ButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto id = static_cast<WORD>(GetWindowLongPtrW(window, GWL_ID));
  switch (message) {
    case BM_CLICK:
      SendMessageW(GetParent(window), WM_COMMAND, MakeWParam(id, BN_CLICKED), static_cast<LPARAM>(window));
      return 0;
    case quibcore::WM_LBUTTONDOWN:
    case quibcore::WM_LBUTTONUP:
      if (quibcore::TrackButtonPointer(window, message, lParam, voicectl::kButtonWidth, voicectl::kButtonHeight))
        SendMessageW(window, BM_CLICK, 0, 0);
      return 0;
    case WM_PAINT: {
      std::shared_ptr<Control> c = Find(GetParent(window));
      voicectl::DrawButton(quibcore::PaintTargetOf(window), id, GetWindowLongPtrW(window, GWL_USERDATA) != 0,
                           c ? ViewOf(*c) : voicectl::ControlView{});
      return 0;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

// ---- VoiceRecorder_Create ---------------------------------------------------

namespace {

quibtest::Journal<quibtest::CreationRecord, kJournalLength> g_creations;

HWND Created(HWND window) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_creations.Latest().result = window;
  return window;
}

HWND CreateControl(VoiceRecorderSpec* record);

}  // namespace

HWND VoiceRecorder_Create(VoiceRecorderSpec* record) {
  if (record) {
    auto* bytes = reinterpret_cast<const unsigned char*>(record);
    std::size_t length = record->size == sizeof(VoiceRecorderSpec) ? sizeof(VoiceRecorderSpec) : sizeof(WORD);
    std::lock_guard<std::mutex> hold(g_lock);
    g_creations.Add({std::vector<unsigned char>(bytes, bytes + length), 0});
  }
  HWND window = CreateControl(record);
  return record ? Created(window) : window;
}

namespace {

HWND CreateControl(VoiceRecorderSpec* record) {
  if (quibtest::CallFails(quibtest::Service::CreateVoiceControl)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (!record || record->size != sizeof(VoiceRecorderSpec)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // No parent (0) makes a top-level control, as the platform's control allows.
  if (record->parent != 0 && !IsWindow(record->parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (!MapRecords()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  auto control = std::make_shared<Control>();
  control->parent = record->parent;
  control->id = record->id;
  control->hasFileName = record->fileName != nullptr;
  if (record->fileName) control->fileName = record->fileName;  // the caller's string may go away

  DWORD style = (record->style & ~WS_CHILD) | (record->parent ? WS_CHILD : 0);
  HWND window = CreateDialogWindow(&ControlProc, style, record->x, record->y, voicectl::kControlWidth,
                                   voicectl::kControlHeight, record->parent, record->id, 0);
  if (!window) return 0;
  control->window = window;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_controls[window] = std::move(control);
  }
  // The record button first: command VRC_RECORD names it.
  const WORD buttons[] = {VRC_RECORD, VRC_PLAY, VRC_STOP};
  for (int i = 0; i < 3; ++i) {
    if (!CreateWindowWithProc(&ButtonProc, WS_CHILD | WS_VISIBLE, voicectl::kButtonX + voicectl::kButtonStep * i,
                              voicectl::kButtonY, voicectl::kButtonWidth, voicectl::kButtonHeight, window, buttons[i])) {
      DestroyWindow(window);
      return 0;
    }
  }
  return window;
}

}  // namespace

// ---- The meter -----------------------------------------------------------------

BOOL quibvoicectl::ReadVoiceMeter(HWND window, VoiceMeter* meter) {
  std::shared_ptr<Control> c = Find(window);
  if (!c || !meter || GetWindowThreadProcessId(window, nullptr) != GetCurrentThreadId()) return FALSE;
  voicectl::ControlView view = ViewOf(*c);
  *meter = VoiceMeter{view.state == voicectl::ControlView::Recording, view.state == voicectl::ControlView::Playing,
                      view.elapsedMs, view.totalMs, view.level};
  return TRUE;
}

// ---- Test hooks -------------------------------------------------------------

namespace quibtest {

void SetVoiceSourceTone(DWORD frequencyHz, DWORD samplesPerSec, WORD bitsPerSample, WORD channels) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_source = Source{true, false, {}, frequencyHz, Format{channels, samplesPerSec, bitsPerSample}};
}

void SetVoiceSourceFile(const std::string& path) {
  std::lock_guard<std::mutex> hold(g_lock);
  g_source.generated = true;
  g_source.fromFile = true;
  g_source.path = path;
}

void ResetVoiceSource() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_source = Source{};
}

void DriveVoiceClock() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (!g_clockDriven) g_drivenNow = RealMilliseconds();
  g_clockDriven = true;
}

void AdvanceVoiceClock(DWORD milliseconds) {
  std::vector<HWND> playing;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    g_drivenNow += milliseconds;
    for (auto& [window, control] : g_controls)
      if (control->state == Control::Playing) playing.push_back(window);
  }
  for (HWND window : playing)
    if (std::shared_ptr<Control> c = Find(window)) CheckEndOfPlay(c.get());
}

void UseRealVoiceClock() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_clockDriven = false;
}

VoiceControlState VoiceControlStateOf(HWND window) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_controls.find(window);
  if (it == g_controls.end()) return VoiceControlState{false, {}, false, false, false, 0};
  const Control& c = *it->second;
  return VoiceControlState{true,
                           c.fileName,
                           c.hasFileName,
                           c.state == Control::Recording,
                           c.state == Control::Playing,
                           static_cast<DWORD>(c.samples.size() / c.format.BlockAlign())};
}

VoiceStreamTimes VoiceStreamTimesOf(HWND window) {
  std::shared_ptr<Control> c = Find(window);
  if (!c) return {};
  const quibcore::SoundStream& s = c->stream;
  long long first = s.FirstFrameUs() >= 0 ? s.StartedUs() + s.FirstFrameUs() : 0;
  return {c->requestedUs, first, s.LastFrameHeardUs(), s.Overruns(), c->ring ? c->ring->Dropped() : 0};
}

std::size_t LiveVoiceControls() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_controls.size();
}

const LiveCounter kControlCounter{"voice controls", &LiveVoiceControls};

std::vector<CreationRecord> CreationRecords() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_creations.Entries();
}

void ClearCreationRecords() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_creations.Clear();
}

std::vector<VoiceNotification> VoiceNotifications() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_notifications.Entries();
}

void ClearVoiceNotifications() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_notifications.Clear();
}

}  // namespace quibtest
