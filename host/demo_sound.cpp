// The demo's sound devices, its stand-in device and its message pump.
#include "demo_sound.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/windowing.h"
#include "quibcore/audio.h"
#include "quibvoicectl/meter.h"

namespace quibhost {

namespace {

constexpr unsigned kRate = 16000;
constexpr double kPi = 3.14159265358979323846;

// Syllables of a low voice-like sound: a gliding fundamental with a few
// harmonics, 220 ms on and 130 ms off, for `seconds`.
std::vector<std::int16_t> TestSignal(double seconds) {
  // The sample count is seconds times kRate, truncated: 3.5 s gives 56000 samples. The vector
  // starts zeroed, so samples skipped in the gaps stay silent.
  std::vector<std::int16_t> out(static_cast<std::size_t>(seconds * kRate));
  double phase = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    // inSyllable is the time within each 0.35 s cycle. At t = 0.5 it is 0.15, so the sample
    // sounds; at t = 0.6 it is 0.25, so the sample is silent.
    double t = double(i) / kRate, inSyllable = std::fmod(t, 0.35);
    // Skipping leaves the sample at zero and does not advance the phase, so each syllable resumes
    // the waveform where the last one stopped.
    if (inSyllable > 0.22) continue;
    // The pitch sweeps 140 ± 60 Hz over a 1.4 s period and rises up to 8.8 Hz (40 × 0.22) within
    // each syllable.
    double pitch = 140 + 60 * std::sin(2 * kPi * t / 1.4) + 40 * inSyllable;
    // The phase is accumulated rather than computed from t, so the gliding pitch never makes the
    // waveform jump.
    phase += 2 * kPi * pitch / kRate;
    // The envelope is a half sine: 0 at each end of the 0.22 s syllable and 1 at 0.11 s.
    double envelope = std::sin(kPi * inSyllable / 0.22);
    double value = 0.5 * std::sin(phase) + 0.25 * std::sin(2 * phase) + 0.15 * std::sin(3 * phase);
    // The harmonic amplitudes sum to 0.9, so the magnitude is at most 8100, well inside the int16
    // range.
    out[i] = static_cast<std::int16_t>(std::lround(9000 * envelope * value));
  }
  return out;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out.flush());
}

bool WriteSignal(const std::string& path, double seconds) {
  std::vector<std::int16_t> samples = TestSignal(seconds);
  std::ofstream out(path, std::ios::binary);
  // Writes the samples as raw host-order 16-bit values, 2 bytes each with no header, to match the
  // raw format in the config.
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  return static_cast<bool>(out.flush());
}

}  // namespace

DemoSound ChooseDemoSound(const std::string& folder, double seconds) {
  DemoSound sound;
  sound.device = quibcore::SoundDeviceName();
  const quibcore::PcmFormat voice{kRate, 1};
  // The returned SoundError tests true when the probe failed, and its text says why.
  quibcore::SoundError capture = quibcore::ProbeSoundDevice(sound.device, true, voice);
  // Only the name "default" may fall back to the virtual device; any other name fails here, with
  // failed set.
  if (capture && sound.device != "default") {
    // A device the user named is not replaced behind their back.
    sound.failed = true;
    sound.notice = "sound    " + capture.text;
    return sound;
  }
  if (!capture) {
    // Playback is probed only to add a warning to the notice; a playback failure does not set
    // failed.
    quibcore::SoundError playback = quibcore::ProbeSoundDevice(sound.device, false, voice);
    sound.notice = "sound    records from and plays to the ALSA device \"" + sound.device + "\"";
    if (playback) sound.notice += "\n         (playback will fail: " + playback.text + ")";
    return sound;
  }
  // No capture device: ALSA's file plugin behind a plug, reading the test
  // signal (a little longer than the recording) and writing what is played
  // to a file.
  std::string signal = folder + "/test-signal.raw", played = folder + "/played.raw",
              config = folder + "/asound.conf";
  // The plug in front converts formats for the file plugin, which reads the infile as captured
  // sound and writes played sound to the file, while discarding output to its null slave.
  std::string text = "pcm.quibdemo {\n type plug\n slave.pcm {\n  type file\n  slave.pcm { type null }\n"
                     "  file \"" + played + "\"\n  infile \"" + signal + "\"\n  format \"raw\"\n }\n}\n";
  // The signal gets two extra seconds so the recording never runs out of input.
  if (!WriteSignal(signal, seconds + 2) || !WriteText(config, text)) {
    // On this path device keeps its probed name and failed stays false; only the notice tells of
    // the problem.
    sound.notice = "sound    " + capture.text + "; no virtual device could be made in " + folder;
    return sound;
  }
  // Both variables are set with overwrite, replacing any values the process already had.
  setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  setenv("QUIB_SOUND_DEVICE", "quibdemo", 1);
  sound.device = "quibdemo";
  sound.virtualDevice = true;
  sound.notice = "sound    NO CAPTURE DEVICE: " + capture.text +
                 ".\n         The demo records a built-in test signal instead, through a virtual ALSA\n"
                 "         device it made (the file plugin, in real time); what it plays back is\n"
                 "         written to a file and not heard. Name a device with --device or\n"
                 "         QUIB_SOUND_DEVICE to record a voice.";
  return sound;
}

bool PumpMessages(double seconds, const std::function<bool()>& done, const std::function<void()>& tick) {
  using Clock = std::chrono::steady_clock;
  // The double seconds are converted to a steady_clock duration; steady_clock cannot be moved by
  // wall-clock changes.
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  // Starting nextTick at now makes the first pass tick at once.
  auto nextTick = Clock::now();
  while (true) {
    MSG message;
    while (PeekMessageW(&message, 0, 0, 0, PM_REMOVE)) {
      // WM_QUIT ends the pump with false; any messages still queued are left for the caller.
      if (message.message == WM_QUIT) return false;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    auto now = Clock::now();
    if (now >= nextTick) {
      if (tick) tick();
      // The next tick is timed from now, not from the last nextTick, so a slow tick never causes a
      // burst of catch-up calls.
      nextTick = now + std::chrono::milliseconds(100);
    }
    // done is checked after the tick, so the final state is shown, and before the deadline, so
    // finishing exactly at the deadline still returns true.
    if (done && done()) return true;
    if (now >= until) return false;
    auto wait = std::min(until, nextTick) - now;
    // One millisecond is added because the cast truncates: a 99.6 ms wait becomes 100, not 99, so
    // the loop does not wake early and spin.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait).count() + 1;
    // With no handles, this sleeps until any input reaches the queue or the timeout passes, so
    // messages are handled promptly.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(ms), QS_ALLINPUT);
  }
}

ProgressLine::ProgressLine(const char* what) : what_(what), terminal_(isatty(STDOUT_FILENO) != 0) {}

void ProgressLine::Show(HWND control) {
  quibvoicectl::VoiceMeter meter{};
  // Nothing is printed when the meter cannot be read or the control is idle, and drawn_ stays as
  // it was.
  if (!quibvoicectl::ReadVoiceMeter(control, &meter) || (!meter.recording && !meter.playing)) return;
  unsigned long long second = meter.elapsedMs / 1000;
  // Off a terminal, at most one line is printed per whole elapsed second; lastSecond_ starts at
  // ~0, so the first reading always prints.
  if (!terminal_ && second == lastSecond_) return;
  lastSecond_ = second;
  // The level on a logarithmic scale: 20 marks for 60 dB.
  double db = meter.level > 0 ? 20 * std::log10(meter.level / 32767.0) : -60;
  // Levels above full scale or below −60 dB are clamped, so the bar always has exactly 20
  // characters.
  int marks = std::clamp(static_cast<int>((db + 60) / 3), 0, 20);
  char line[96];
  std::snprintf(line, sizeof line, "  %s %5.1f s  level [%s%s]", what_, meter.elapsedMs / 1000.0,
                std::string(static_cast<std::size_t>(marks), '#').c_str(),
                std::string(static_cast<std::size_t>(20 - marks), '.').c_str());
  // On a terminal, \r returns to the start of the line so the next Show overwrites it.
  std::printf(terminal_ ? "\r%s" : "%s\n", line);
  std::fflush(stdout);
  drawn_ = true;
}

void ProgressLine::End() {
  // A newline is needed only after an in-place line; lines printed off a terminal already end in
  // one.
  if (terminal_ && drawn_) std::printf("\n");
  drawn_ = false;
  std::fflush(stdout);
}

}  // namespace quibhost
