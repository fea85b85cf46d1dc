// The voice recorder control on real sound devices, through ALSA: exact
// samples through ALSA's file plugin, real-time recording and playback
// through a PulseAudio daemon of the test's own, and devices that are
// missing or vanish while the control records.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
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

// Widens each byte to one UTF-16 unit, which leaves ASCII text unchanged; it does no UTF-8
// decoding.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Pumps this thread's messages until `done` or the time is up.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // The deadline is fixed once, so time spent dispatching messages counts against the limit.
  auto until = Clock::now() + limit;
  while (true) {
    // Drains every pending message before testing `done`, so a notification delivered by a queued
    // message counts in the same round.
    MSG message;
    while (PeekMessageW(&message, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    // `done` is tested before the deadline, so a condition met in the last round still returns
    // true.
    if (done()) return true;
    if (Clock::now() >= until) return false;
    // With no handles and QS_ALLINPUT this wakes on any new input or after 10 ms, so the loop
    // neither spins nor overshoots the limit by much more than 10 ms.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

void PumpFor(std::chrono::milliseconds time) {
  // The condition never holds, so this pumps for the whole time; the control's queued work keeps
  // running while the test waits.
  PumpUntil([] { return false; }, time);
}

// Reads the whole file as interleaved 16-bit samples through sndfile, which converts other sample
// formats. If the file cannot be opened, `info` stays zeroed and the result is empty.
std::vector<std::int16_t> ReadNote(const std::string& path, SF_INFO* info) {
  *info = SF_INFO{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, info);
  if (!file) return {};
  // One value per channel per frame: for 3 s of mono at 16 kHz, that is 48000 samples.
  std::vector<std::int16_t> samples(static_cast<std::size_t>(info->frames * info->channels));
  sf_readf_short(file, samples.data(), info->frames);
  sf_close(file);
  return samples;
}

class VoiceSound : public ::testing::Test {
 protected:
  void SetUp() override {
    // Real source and real clock, so the control records and plays in real time against the
    // devices under test.
    quibtest::ResetVoiceSource();  // the sound device
    quibtest::UseRealVoiceClock();
    quibtest::ClearVoiceNotifications();
    parent_ = CreateWindowWithProc(nullptr, WS_VISIBLE, 0, 0, 240, 320, 0, 0);
    ASSERT_NE(parent_, 0u);
  }
  void TearDown() override {
    DestroyWindow(parent_);
    // Destroying the parent must take any control still open with it.
    EXPECT_EQ(quibtest::LiveVoiceControls(), 0u) << "a control outlived its parent";
  }

  HWND Create(const std::string& file) {
    // Kept in a member so that the string the spec points at outlives this call.
    fileName_ = Wide(file);
    VoiceRecorderSpec record = quibtest::VoiceSpec(parent_, &fileName_);
    return VoiceRecorder_Create(&record);
  }
  static std::vector<INT> Codes(HWND control) {
    // Returns the notification codes sent by this control only, in the order they were sent.
    std::vector<INT> codes;
    for (const auto& n : quibtest::VoiceNotifications())
      if (n.control == control) codes.push_back(n.code);
    return codes;
  }
  static bool Saw(HWND control, INT code) {
    for (INT c : Codes(control))
      if (c == code) return true;
    return false;
  }

  HWND parent_ = 0;
  std::u16string fileName_;
};

// ---- Exact samples: ALSA's file plugin --------------------------------------

TEST_F(VoiceSound, RecordsTheDevicesSamplesExactlyAndPlaysThemBackExactly) {
  quibtest::FileSoundDevice device;
  // Three seconds at 16 kHz mono, which is far more than the roughly 600 ms the control records.
  std::vector<std::int16_t> input(16000 * 3);
  // The values run from -10000 to 9999 and change from sample to sample (i = 1 gives -9963), so
  // any dropped or shifted sample fails the comparison below.
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
  quibtest::WriteSamples(device.In(), input);

  std::string note = device.Dir() + "/note.wav";
  HWND control = Create(note);
  ASSERT_NE(control, 0u);
  SendMessageW(control, WM_COMMAND, VRC_RECORD, 0);
  auto started = Clock::now();
  PumpFor(std::chrono::milliseconds(600));
  // `heldMs` spans from just after recording started to just before the stop.
  auto heldMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  SendMessageW(control, VRM_STOP, 0, 0);

  // Played back: the device receives exactly the recording.
  SendMessageW(control, VRM_PLAY, 0, 0);
  // The end of playback comes as a message, so the test pumps until `VRN_PLAY_STOP` is seen rather
  // than sleeping.
  ASSERT_TRUE(PumpUntil([&] { return Saw(control, VRN_PLAY_STOP); }, std::chrono::seconds(5)))
      << "playing stopped did not arrive by itself";
  SendMessageW(control, VRM_OK, 0, 0);
  std::vector<INT> expected = {VRN_RECORD_START, VRN_RECORD_STOP, VRN_PLAY_START, VRN_PLAY_STOP, VRN_OK};
  EXPECT_EQ(Codes(control), expected);

  SF_INFO info;
  std::vector<std::int16_t> recorded = ReadNote(note, &info);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  EXPECT_EQ(info.samplerate, 16000);
  EXPECT_EQ(info.channels, 1);
  // Paced in real time: as long as the control recorded, within 100 ms.
  long recordedMs = static_cast<long>(recorded.size() / 16);
  EXPECT_NEAR(recordedMs, heldMs, 100);
  ASSERT_FALSE(recorded.empty());
  // The note cannot hold more samples than the device supplied.
  ASSERT_LE(recorded.size(), input.size());
  // The comparison starts at the device's first sample, so recording must not skip any leading
  // input.
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), input.begin())) << "the samples differ from the device's";

  std::vector<std::int16_t> played = quibtest::ReadSamples(device.Out());
  // The output may run past the recording, but every extra sample must be zero.
  ASSERT_GE(played.size(), recorded.size());
  EXPECT_TRUE(std::equal(recorded.begin(), recorded.end(), played.begin())) << "the device played other samples";
  EXPECT_TRUE(std::all_of(played.begin() + static_cast<long>(recorded.size()), played.end(),
                          [](std::int16_t s) { return s == 0; }));
}

// ---- Devices that are missing or fail ---------------------------------------

TEST_F(VoiceSound, AMissingDeviceReportsAnErrorAndTheControlStaysUsable) {
  quibtest::FileSoundDevice device;
  quibtest::WriteSamples(device.In(), std::vector<std::int16_t>(16000, 100));
  std::string note = device.Dir() + "/note.wav";
  HWND control = Create(note);
  {
    // While this block lasts the device is named as missing; the code after the block relies on
    // the device being back.
    quibtest::ScopedEnv missing("QUIB_SOUND_DEVICE", "missing");
    SendMessageW(control, WM_COMMAND, VRC_RECORD, 0);
    EXPECT_FALSE(quibtest::VoiceControlStateOf(control).recording);
    // A failed start gives only `VRN_ERROR`, with no record start before it.
    EXPECT_EQ(Codes(control), std::vector<INT>{VRN_ERROR});
  }
  // The same control records once the device is there.
  SendMessageW(control, WM_COMMAND, VRC_RECORD, 0);
  // 200 ms of recording, of which at least 150 ms (2400 samples) are required below, leaving slack
  // for start-up.
  PumpFor(std::chrono::milliseconds(200));
  SendMessageW(control, VRM_STOP, 0, 0);
  {
    quibtest::ScopedEnv missing("QUIB_SOUND_DEVICE", "missing");
    // A missing playback device must leave the control idle and report `VRN_ERROR`, as the
    // expected list shows.
    SendMessageW(control, VRM_PLAY, 0, 0);  // no playback device
    EXPECT_FALSE(quibtest::VoiceControlStateOf(control).playing);
  }
  SendMessageW(control, VRM_OK, 0, 0);
  std::vector<INT> expected = {VRN_ERROR, VRN_RECORD_START, VRN_RECORD_STOP, VRN_ERROR, VRN_OK};
  EXPECT_EQ(Codes(control), expected);
  SF_INFO info;
  EXPECT_GE(ReadNote(note, &info).size(), 16u * 150);
}

// ---- Real time: a PulseAudio daemon of the test's own -------------------------

class PulseSound : public VoiceSound {
 protected:
  void SetUp() override {
    VoiceSound::SetUp();
    // A daemon that fails to start skips the test rather than failing it, and its log is shown.
    if (!pulse_.Ready()) GTEST_SKIP() << "pulseaudio did not start: " << pulse_.Log();
  }
  quibtest::PulseDaemon pulse_;
};

TEST_F(PulseSound, RecordsASpokenPhraseAtRealSpeedAndPlaysItBack) {
  std::string phraseFile = pulse_.File("phrase.wav");
  std::vector<std::int16_t> phrase = quibtest::SpokenPhrase(phraseFile);
  // An empty phrase means the tools that make it did not run.
  ASSERT_FALSE(phrase.empty()) << "espeak-ng and sox make the phrase";
  std::string note = pulse_.File("note.wav");
  HWND control = Create(note);

  // The phrase goes into the null sink; the control records its monitor.
  SendMessageW(control, WM_COMMAND, VRC_RECORD, 0);
  auto started = Clock::now();  // recording: the device is open and running
  // paplay plays into the test daemon, whose null sink the control records through its monitor.
  pid_t player = quibtest::Spawn({"paplay", phraseFile});
  ASSERT_GT(player, 0);
  bool played = false;
  // The lambda stores its outcome in `played` so it is known after the pump; waitpid with WNOHANG
  // reaps the child once it has exited.
  PumpUntil([&] { return played = waitpid(player, nullptr, WNOHANG) == player; }, std::chrono::seconds(20));
  ASSERT_TRUE(played) << "paplay did not finish";
  // Extra time so the tail of the phrase passing through the server is also captured.
  PumpFor(std::chrono::milliseconds(300));
  auto heldMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  SendMessageW(control, VRM_STOP, 0, 0);
  DWORD frames = quibtest::VoiceControlStateOf(control).recordedFrames;
  // The frame count divided by 16 gives milliseconds at 16 kHz; it must match the time the control
  // was held within 100 ms.
  EXPECT_NEAR(static_cast<long>(frames / 16), heldMs, 100) << "the note lasts as long as the recording";

  // Play it back while the monitor is recorded, and wait for the end by pumping.
  std::string heard = pulse_.File("heard.wav");
  // Captures the null sink's monitor, which is what the control's playback reaches.
  pid_t recorder = quibtest::Spawn({"parecord", "--device=quibnull.monitor", "--rate=16000", "--channels=1",
                                    "--format=s16le", "--file-format=wav", heard});
  ASSERT_GT(recorder, 0);
  // Gives parecord time to start so the beginning of playback is not lost.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto playStarted = Clock::now();
  SendMessageW(control, VRM_PLAY, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return Saw(control, VRN_PLAY_STOP); }, std::chrono::seconds(20)))
      << "playing stopped did not arrive by itself";
  auto playedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - playStarted).count();
  // Playback cannot honestly end before the note's length has passed; 50 ms of slack is allowed.
  EXPECT_GE(playedMs, static_cast<long>(frames / 16) - 50) << "playing stopped came before the note was heard";
  // Lets the last audio drain, then SIGINT makes parecord end and finish its WAV file.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(recorder, SIGINT);
  quibtest::WaitFor(recorder);
  SendMessageW(control, VRM_OK, 0, 0);

  SF_INFO info;
  std::vector<std::int16_t> recorded = ReadNote(note, &info);
  // Compares loudness envelopes rather than exact samples, since the sound has passed through a
  // real server; the best score over the compared envelopes must reach 0.9.
  double said = quibtest::BestEnvelopeCorrelation(quibtest::Envelope(recorded), quibtest::Envelope(phrase));
  EXPECT_GE(said, 0.9) << "the note does not sound like the phrase";
  std::vector<std::int16_t> back = ReadNote(heard, &info);
  double heardBack = quibtest::BestEnvelopeCorrelation(quibtest::Envelope(back), quibtest::Envelope(phrase));
  EXPECT_GE(heardBack, 0.9) << "what played does not sound like the phrase";
}

TEST_F(PulseSound, ASoundServerThatGoesAwayWhileRecordingIsAnErrorAndKeepsWhatWasRecorded) {
  std::string note = pulse_.File("note.wav");
  HWND control = Create(note);
  SendMessageW(control, WM_COMMAND, VRC_RECORD, 0);
  // About 400 ms recorded before the server goes away.
  PumpFor(std::chrono::milliseconds(400));
  pulse_.Stop();
  ASSERT_TRUE(PumpUntil([&] { return Saw(control, VRN_RECORD_STOP); }, std::chrono::seconds(10)))
      << "the failure was not reported";
  // The error comes before the record stop, and no play or OK codes appear.
  std::vector<INT> expected = {VRN_RECORD_START, VRN_ERROR, VRN_RECORD_STOP};
  EXPECT_EQ(Codes(control), expected);
  EXPECT_FALSE(quibtest::VoiceControlStateOf(control).recording);
  // At least 1600 frames, which is 100 ms at 16 kHz, must survive out of the roughly 400 ms
  // recorded.
  EXPECT_GE(quibtest::VoiceControlStateOf(control).recordedFrames, 16000u / 10);
  // Still usable: it saves what it had.
  SendMessageW(control, VRM_OK, 0, 0);
  EXPECT_TRUE(Saw(control, VRN_OK));
}

}  // namespace
