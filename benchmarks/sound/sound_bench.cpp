// The voice recorder control on a real-time sound device (a PulseAudio
// daemon of the benchmark's own, reached through ALSA as a desktop reaches
// its sound server):
//   Latency/first_frame   from Record to the first captured frame
//   Latency/play_stop     from the last played sample to "playing stopped"
//                         being delivered to a host that pumps messages
//   Recording/cpu         the process's CPU time while it records, in % of one core
//   Recording/loaded      a long recording while both cores are busy with other
//                         work: overruns and dropped samples (expected: none)
//   PlayStop/rss          resident memory added by Play/Stop pairs (file plugin)
// Figures are counters. A smoke run keeps everything short; `--full` runs the
// figures the project reports (a 60-second loaded recording, 100,000 pairs).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/voicectl.h"
#include "platform/windowing.h"
#include "quibtest/voicectl.h"
#include "sound_devices.h"
#include "voice_spec.h"

namespace {

using Clock = std::chrono::steady_clock;
bool g_full = false;

long long NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Pumps as a host does, sleeping in the wait; `done` is looked at least
// every `slice`.
void Pump(const std::function<bool()>& done, std::chrono::milliseconds limit,
          std::chrono::milliseconds slice = std::chrono::milliseconds(5)) {
  auto until = Clock::now() + limit;
  while (!done() && Clock::now() < until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()) + std::chrono::milliseconds(1);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min(left, slice).count()), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
}

// A control of this thread, with the notifications it sent.
class Control {
 public:
  Control() {
    quibtest::ResetVoiceSource();
    quibtest::UseRealVoiceClock();
    parent_ = CreateWindowWithProc(nullptr, WS_VISIBLE, 0, 0, 240, 320, 0, 0);
    VoiceRecorderSpec record = quibtest::VoiceSpec(parent_, nullptr);
    window_ = VoiceRecorder_Create(&record);
  }
  ~Control() {
    SendMessageW(window_, VRM_CANCEL, 0, 0);
    DestroyWindow(parent_);
  }
  HWND window() const { return window_; }
  // When the notification arrived through the window, 0 when it did not.
  long long SawAt(INT code, std::size_t from) {
    auto all = quibtest::VoiceNotifications();
    for (std::size_t i = from; i < all.size(); ++i)
      if (all[i].control == window_ && all[i].code == code) return arrivals_[i];
    return 0;
  }
  std::size_t Mark() { return quibtest::VoiceNotifications().size(); }
  void NoteArrivals() {
    while (arrivals_.size() < quibtest::VoiceNotifications().size()) arrivals_.push_back(NowUs());
  }

 private:
  HWND parent_ = 0;
  HWND window_ = 0;
  std::vector<long long> arrivals_;
};

void Latency(benchmark::State& state) {
  quibtest::PulseDaemon pulse;
  if (!pulse.Ready()) return state.SkipWithError("pulseaudio did not start");
  quibtest::ClearVoiceNotifications();
  Control control;
  double firstFrameMs = 0, playStopMs = 0, rounds = 0;
  for (auto _ : state) {
    long long asked = NowUs();
    SendMessageW(control.window(), WM_COMMAND, VRC_RECORD, 0);
    Pump([&] { return quibtest::VoiceStreamTimesOf(control.window()).firstFrameUs != 0; },
         std::chrono::seconds(5));
    long long first = quibtest::VoiceStreamTimesOf(control.window()).firstFrameUs;
    Pump([] { return false; }, std::chrono::milliseconds(300));
    SendMessageW(control.window(), VRM_STOP, 0, 0);
    control.NoteArrivals();
    std::size_t mark = control.Mark();
    SendMessageW(control.window(), VRM_PLAY, 0, 0);
    control.NoteArrivals();
    // Each pass of the pump notes when what it delivered arrived.
    Pump([&] {
      control.NoteArrivals();
      return control.SawAt(VRN_PLAY_STOP, mark) != 0;
    }, std::chrono::seconds(5));
    long long heard = quibtest::VoiceStreamTimesOf(control.window()).lastHeardUs;
    long long stopped = control.SawAt(VRN_PLAY_STOP, mark);
    if (!first || !heard || !stopped) return state.SkipWithError("the device did not record or play");
    firstFrameMs += (first - asked) / 1000.0;
    playStopMs += (stopped - heard) / 1000.0;
    rounds += 1;
  }
  state.counters["first_frame_ms"] = firstFrameMs / rounds;
  state.counters["play_stop_ms"] = playStopMs / rounds;
}
BENCHMARK(Latency)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Records for `seconds` while `busy` threads spin; CPU is measured without them.
void Record(benchmark::State& state, double seconds, int busy) {
  quibtest::PulseDaemon pulse;
  if (!pulse.Ready()) return state.SkipWithError("pulseaudio did not start");
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  for (int i = 0; i < busy; ++i)
    load.emplace_back([&] {
      volatile unsigned long long x = 0;
      while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
  Control control;
  double cpu = 0, overruns = 0, dropped = 0, recordedS = 0;
  for (auto _ : state) {
    double before = CpuSeconds();
    auto started = Clock::now();
    SendMessageW(control.window(), WM_COMMAND, VRC_RECORD, 0);
    Pump([] { return false; }, std::chrono::milliseconds(static_cast<long>(seconds * 1000)), std::chrono::seconds(1));
    quibtest::VoiceStreamTimes times = quibtest::VoiceStreamTimesOf(control.window());
    SendMessageW(control.window(), VRM_STOP, 0, 0);
    double wall = std::chrono::duration<double>(Clock::now() - started).count();
    cpu = (CpuSeconds() - before) / wall * 100;
    overruns = times.overruns;
    dropped = static_cast<double>(times.dropped);
    recordedS = quibtest::VoiceControlStateOf(control.window()).recordedFrames / 16000.0;
  }
  stop = true;
  for (auto& t : load) t.join();
  if (busy == 0) state.counters["cpu_percent"] = cpu;
  state.counters["overruns"] = overruns;
  state.counters["dropped_samples"] = dropped;
  state.counters["recorded_s"] = recordedS;
}

void RecordingCpu(benchmark::State& state) { Record(state, g_full ? 10 : 1, 0); }
BENCHMARK(RecordingCpu)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void RecordingLoaded(benchmark::State& state) { Record(state, g_full ? 60 : 1, 2); }
BENCHMARK(RecordingLoaded)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Play/Stop pairs on one control, through ALSA's file plugin (played into nothing).
void PlayStopRss(benchmark::State& state) {
  quibtest::FileSoundDevice device;
  quibtest::WriteSamples(device.In(), std::vector<std::int16_t>(16000, 1000));
  const long pairs = g_full ? 100000 : 200;
  quibtest::ClearVoiceNotifications();
  Control control;
  SendMessageW(control.window(), WM_COMMAND, VRC_RECORD, 0);
  Pump([] { return false; }, std::chrono::milliseconds(100));
  SendMessageW(control.window(), VRM_STOP, 0, 0);
  // A first round settles what is allocated once (the device's configuration, the journals' capacity).
  for (int i = 0; i < 5000 && i < pairs; ++i) {
    SendMessageW(control.window(), VRM_PLAY, 0, 0);
    SendMessageW(control.window(), VRM_STOP, 0, 0);
  }
  long before = ResidentKiB();
  auto started = Clock::now();
  for (auto _ : state) {
    for (long i = 0; i < pairs; ++i) {
      SendMessageW(control.window(), VRM_PLAY, 0, 0);
      SendMessageW(control.window(), VRM_STOP, 0, 0);
    }
  }
  state.counters["pairs"] = static_cast<double>(pairs);
  state.counters["rss_added_kib"] = static_cast<double>(ResidentKiB() - before);
  state.counters["us_per_pair"] =
      std::chrono::duration<double, std::micro>(Clock::now() - started).count() / static_cast<double>(pairs);
}
BENCHMARK(PlayStopRss)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0)
      g_full = true;
    else
      args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
