// The message box and sound stand-ins. Sounds play through the real ALSA
// path into ALSA's file plugin, which keeps the exact samples it was given.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/sound.h"
#include "platform/windowing.h"
#include "quibtest/windows.h"
#include "sound_devices.h"
#include "wave_files.h"

namespace {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(MessageBox, WritesCaptionAndTextToStandardErrorAndReturnsOk) {
  quibtest::ClearMessageBoxes();
  ::testing::internal::CaptureStderr();
  // The call returns IDOK at once even though OK and Cancel buttons were asked for, so nothing
  // waits for a user and the test runs unattended.
  EXPECT_EQ(MessageBoxW(42, u"Something happened", u"Title", MB_OKCANCEL | MB_ICONEXCLAMATION), IDOK);
  // The captured output is only searched for the caption and the text, so its exact layout is not
  // fixed by this test.
  std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find("Title"), std::string::npos);
  EXPECT_NE(written.find("Something happened"), std::string::npos);

  auto boxes = quibtest::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].owner, 42u);
  EXPECT_EQ(boxes[0].text, u"Something happened");
  EXPECT_EQ(boxes[0].caption, u"Title");
  // 0x31 is MB_OKCANCEL (0x1) ORed with MB_ICONEXCLAMATION (0x30): the style is journaled exactly
  // as it was passed.
  EXPECT_EQ(boxes[0].style, 0x31u);
}

TEST(MessageBox, NullTextAndCaptionAreEmpty) {
  quibtest::ClearMessageBoxes();
  ::testing::internal::CaptureStderr();
  // Stderr is captured only to keep the test's output quiet; the next line discards what was
  // written.
  EXPECT_EQ(MessageBoxW(0, nullptr, nullptr, 0), IDOK);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(quibtest::MessageBoxes().size(), 1u);
  // Null text is journaled as an empty string rather than refused, and the call still returns
  // IDOK.
  EXPECT_TRUE(quibtest::MessageBoxes()[0].text.empty());
}

class Sound : public ::testing::Test {
 protected:
  // Each test starts with an empty journal, so the counts and back() below refer only to that
  // test's own sounds.
  void SetUp() override { quibtest::ClearPlayedSounds(); }
  // Stops any asynchronous or looping sound, so none keeps writing to the device after its test
  // has ended.
  void TearDown() override { PlaySoundW(nullptr, nullptr, 0); }

  // The samples of a canonical WAVE image (after its 44-byte header).
  static std::vector<std::int16_t> SamplesOf(const std::vector<unsigned char>& image) {
    // In a canonical image the 16-bit samples follow the header directly, so the count is the
    // remaining bytes halved; e.g. 44 + 8820 bytes gives 4410 samples.
    std::vector<std::int16_t> samples((image.size() - 44) / 2);
    std::memcpy(samples.data(), image.data() + 44, samples.size() * 2);
    return samples;
  }
  // What the device was given: exactly `expected`, then at most silence.
  static void ExpectPlayed(const std::vector<std::int16_t>& played, const std::vector<std::int16_t>& expected) {
    // The device may be given trailing padding, so what was played may be longer than expected but
    // never shorter.
    ASSERT_GE(played.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), played.begin()));
    // Everything past the expected samples must be zero: padding passes, but a stray or repeated
    // sound fails.
    EXPECT_TRUE(std::all_of(played.begin() + static_cast<long>(expected.size()), played.end(),
                            [](std::int16_t s) { return s == 0; }));
  }
  // A sound file written by libsndfile, and its samples as libsndfile decodes them.
  static std::vector<std::int16_t> WriteSoundFile(const std::string& path, int format, int rate, int channels) {
    // Half a second of interleaved samples, rate / 2 frames times channels; e.g. 22050 Hz stereo
    // gives 11025 × 2 = 22050 samples.
    std::vector<std::int16_t> samples(static_cast<std::size_t>(rate / 2 * channels));
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<std::int16_t>(12000 * std::sin(double(i) * 0.05) * std::sin(double(i) * 0.0007));
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(out, nullptr) << sf_strerror(nullptr);
    // On a failed open the empty result makes the caller's ASSERT_FALSE(decoded.empty()) stop the
    // test.
    if (!out) return {};
    // libsndfile counts in frames, so the interleaved sample count is divided by the channel
    // count.
    sf_writef_short(out, samples.data(), static_cast<sf_count_t>(samples.size() / channels));
    sf_close(out);
    SF_INFO readInfo{};
    SNDFILE* in = sf_open(path.c_str(), SFM_READ, &readInfo);
    // The file is read back instead of returning the written samples, because lossy Vorbis need
    // not give back what it was given; the device must receive exactly what libsndfile decodes.
    std::vector<std::int16_t> decoded(static_cast<std::size_t>(readInfo.frames * readInfo.channels));
    sf_readf_short(in, decoded.data(), readInfo.frames);
    sf_close(in);
    return decoded;
  }

  // Tests put their sound files under device.Dir() and read what was played from device.Out().
  quibtest::FileSoundDevice device;
};

TEST_F(Sound, PlaysAWaveFileThroughTheDeviceAndRecordsWhatWasPlayed) {
  std::string path = device.Dir() + "/tone.wav";
  // 2205 frames at 22050 Hz last 100 ms; two 16-bit channels make a 4-byte block and a byte rate
  // of 22050 × 4 = 88200, the values checked below.
  std::vector<unsigned char> image = quibtest::WaveBytes({1, 2, 22050, 16, 2205});
  quibtest::WriteBytes(path, image);
  EXPECT_TRUE(PlaySoundW(Wide(path).c_str(), nullptr, SND_FILENAME));  // synchronous: played when it returns
  ExpectPlayed(quibtest::ReadSamples(device.Out()), SamplesOf(image));
  auto played = quibtest::PlayedSounds();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].path, Wide(path));
  EXPECT_EQ(played[0].format, (quibtest::WaveFormat{1, 2, 22050, 88200, 4, 16}));
  EXPECT_EQ(played[0].frames, 2205u);
  EXPECT_EQ(played[0].durationMs, 100u);
  EXPECT_EQ(played[0].flags, SND_FILENAME);
}

TEST_F(Sound, PlaysAnImageInMemoryConvertedToSixteenBits) {
  // 800 one-byte mono samples at 8000 Hz, again 100 ms.
  std::vector<unsigned char> image = quibtest::WaveBytes({1, 1, 8000, 8, 800});
  // With SND_MEMORY the name argument carries a pointer to the image bytes, hence the cast.
  EXPECT_TRUE(PlaySoundW(reinterpret_cast<LPCWSTR>(image.data()), nullptr, SND_MEMORY));
  std::vector<std::int16_t> expected;
  // 8-bit WAVE samples are unsigned around 128; each is recentred and moved into the high byte,
  // e.g. 0x80 → 0, 0xFF → 32512, 0x00 → −32768.
  for (std::size_t i = 44; i < image.size(); ++i) expected.push_back(static_cast<std::int16_t>((image[i] - 128) << 8));
  ExpectPlayed(quibtest::ReadSamples(device.Out()), expected);
  ASSERT_EQ(quibtest::PlayedSounds().size(), 1u);
  EXPECT_EQ(quibtest::PlayedSounds()[0].durationMs, 100u);
  // A sound played from memory has an empty path in its journal entry.
  EXPECT_TRUE(quibtest::PlayedSounds()[0].path.empty());
}

TEST_F(Sound, PlaysFlacOggAndAiffAsLibsndfileDecodesThem) {
  struct Case {
    const char* name;
    int format;
    int rate;
    int channels;
  };
  const Case cases[] = {{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, 1},
                        {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 22050, 2},
                        {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 11025, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the device output, so a case whose sound is not played cannot pass on samples left
    // by the previous case.
    quibtest::WriteFile(device.Out(), "");
    std::string path = device.Dir() + "/sound." + c.name;
    std::vector<std::int16_t> decoded = WriteSoundFile(path, c.format, c.rate, c.channels);
    // An empty result means the file could not be made; ASSERT ends the whole test there, not just
    // this case.
    ASSERT_FALSE(decoded.empty());
    EXPECT_TRUE(PlaySoundW(Wide(path).c_str(), nullptr, SND_FILENAME));
    ExpectPlayed(quibtest::ReadSamples(device.Out()), decoded);
    // back() is the entry this iteration added, and its rate must equal the rate the file was
    // written with.
    EXPECT_EQ(quibtest::PlayedSounds().back().format.samplesPerSec, static_cast<DWORD>(c.rate));
  }
}

TEST_F(Sound, AsynchronousReturnsAtOnceAndANewSoundStopsIt) {
  std::string longSound = device.Dir() + "/long.wav", shortSound = device.Dir() + "/short.wav";
  // 16000 frames at 8000 Hz last two seconds; 400 frames last 50 ms.
  std::vector<unsigned char> longImage = quibtest::WaveBytes({1, 1, 8000, 16, 16000});  // 2 s
  std::vector<unsigned char> shortImage = quibtest::WaveBytes({1, 1, 8000, 16, 400});
  quibtest::WriteBytes(longSound, longImage);
  quibtest::WriteBytes(shortSound, shortImage);
  EXPECT_TRUE(PlaySoundW(Wide(longSound).c_str(), nullptr, SND_FILENAME | SND_ASYNC));
  // The device is paced: the call came back long before two seconds of it were played.
  EXPECT_LT(quibtest::ReadSamples(device.Out()).size(), 16000u);
  // This second call is synchronous, so when it returns the short sound has been fully written to
  // the device.
  EXPECT_TRUE(PlaySoundW(Wide(shortSound).c_str(), nullptr, SND_FILENAME));
  std::vector<std::int16_t> played = quibtest::ReadSamples(device.Out());
  // The file plugin writes each opening's samples afresh: what is there is the second sound.
  ExpectPlayed(played, SamplesOf(shortImage));
}

TEST_F(Sound, ANullNameStopsTheAsynchronousSound) {
  std::string path = device.Dir() + "/long.wav";
  quibtest::WriteBytes(path, quibtest::WaveBytes({1, 1, 8000, 16, 80000}));  // 10 s
  // With SND_LOOP the sound repeats without end, so only the stop request below can end it.
  EXPECT_TRUE(PlaySoundW(Wide(path).c_str(), nullptr, SND_FILENAME | SND_ASYNC | SND_LOOP));
  // A null name with no flags is the stop request, and it reports success.
  EXPECT_TRUE(PlaySoundW(nullptr, nullptr, 0));
  // The count taken right after the stop is compared with one taken 100 ms later; any growth would
  // mean playback went on after the stop.
  std::size_t stopped = quibtest::ReadSamples(device.Out()).size();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(quibtest::ReadSamples(device.Out()).size(), stopped);
  // Fewer than the whole sound's samples shows the stop cut it short rather than the sound having
  // already finished.
  EXPECT_LT(stopped, 80000u);
}

TEST_F(Sound, WhatCannotBePlayedIsRefusedWithTheReason) {
  // WaveBytes({}) gives a well-formed image that the patched cases are built from.
  std::vector<unsigned char> good = quibtest::WaveBytes({});
  // Copies the good image and overwrites bytes starting at offset at, so each patched case differs
  // from a valid image in one field.
  auto with = [&](std::size_t at, std::vector<unsigned char> patch) {
    std::vector<unsigned char> b = good;
    std::copy(patch.begin(), patch.end(), b.begin() + static_cast<long>(at));
    return b;
  };
  std::string flac = device.Dir() + "/whole.flac";
  WriteSoundFile(flac, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 16000, 1);
  std::vector<unsigned char> flacBytes = quibtest::ReadBytes(flac);
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  // Offsets follow the canonical WAVE header: 0 holds "RIFF", 8 "WAVE", 22 the channel count, 24
  // the sample rate; 12 bytes stop before any format chunk.
  std::vector<Case> cases = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}},
      {"not RIFF", with(0, {'R', 'I', 'F', 'X'})},
      {"not WAVE", with(8, {'A', 'V', 'I', ' '})},
      {"no channels", with(22, {0, 0})},
      {"no sample rate", with(24, {0, 0, 0, 0})},
      {"header only", std::vector<unsigned char>(good.begin(), good.begin() + 12)},
      {"FLAC cut in the middle", std::vector<unsigned char>(flacBytes.begin(), flacBytes.begin() + 200)},
      {"FLAC with its frames damaged", with(0, {})},
  };
  // The last case was a placeholder made by with(0, {}); its bytes become the whole FLAC file here
  // and are damaged on the next line.
  cases.back().bytes = flacBytes;
  // XORs every 7th byte from a third of the way in, leaving the start of the file as written while
  // the later audio frames no longer decode.
  for (std::size_t i = flacBytes.size() / 3; i < flacBytes.size(); i += 7) cases.back().bytes[i] ^= 0x5A;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = device.Dir() + "/bad.sound";
    quibtest::WriteBytes(path, c.bytes);
    // Clearing the last error first shows that the failed call itself set ERROR_BAD_FORMAT.
    SetLastError(0);
    EXPECT_FALSE(PlaySoundW(Wide(path).c_str(), nullptr, SND_FILENAME));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
  }
  SetLastError(0);
  // Even with SND_ASYNC a missing file fails before the call returns, with ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(PlaySoundW(Wide(device.Dir() + "/no-such.wav").c_str(), nullptr, SND_FILENAME | SND_ASYNC));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SetLastError(0);
  // A directory's path is refused with ERROR_ACCESS_DENIED, not with a format error.
  EXPECT_FALSE(PlaySoundW(Wide(device.Dir()).c_str(), nullptr, SND_FILENAME));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  std::vector<unsigned char> notRiff = with(0, {'R', 'I', 'F', 'X'});
  SetLastError(0);
  // An image in memory goes through the same format check as a file.
  EXPECT_FALSE(PlaySoundW(reinterpret_cast<LPCWSTR>(notRiff.data()), nullptr, SND_MEMORY));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
  // No refused sound is journaled, and none of them reached the device.
  EXPECT_TRUE(quibtest::PlayedSounds().empty());
  EXPECT_TRUE(quibtest::ReadSamples(device.Out()).empty());
}

TEST_F(Sound, ADeviceThatCannotOpenRefusesTheSound) {
  // For this test QUIB_SOUND_DEVICE names a device that cannot be opened.
  quibtest::ScopedEnv missing("QUIB_SOUND_DEVICE", "missing");
  std::string path = device.Dir() + "/tone.wav";
  quibtest::WriteBytes(path, quibtest::WaveBytes({}));
  SetLastError(0);
  // A valid file with an unopenable device gives ERROR_NOT_READY, reported before even an
  // asynchronous call returns.
  EXPECT_FALSE(PlaySoundW(Wide(path).c_str(), nullptr, SND_FILENAME | SND_ASYNC));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
}

TEST_F(Sound, AnUnknownAliasIsRefusedAndTheJournalKeepsTheLatestSounds) {
  // An alias the sound code does not know is refused and leaves no journal entry.
  EXPECT_FALSE(PlaySoundW(u"SystemStart", nullptr, SND_ALIAS));
  EXPECT_TRUE(quibtest::PlayedSounds().empty());
  // Each call journals a sound of a different length, 1 to 200 frames, so the frame count tells
  // the order the sounds were played in.
  for (std::uint32_t frames = 1; frames <= 200; ++frames) {
    std::vector<unsigned char> image = quibtest::WaveBytes({1, 1, 8000, 16, frames});
    PlaySoundW(reinterpret_cast<LPCWSTR>(image.data()), nullptr, SND_MEMORY | SND_ASYNC);
  }
  auto played = quibtest::PlayedSounds();
  ASSERT_FALSE(played.empty());
  // Fewer than 200 entries remain: the journal is bounded.
  EXPECT_LT(played.size(), 200u);
  EXPECT_EQ(played.back().frames, 200u);
  // The kept entries are the latest, in unbroken order: with n entries the oldest has 201 − n
  // frames, e.g. 50 entries start at 151.
  EXPECT_EQ(played.front().frames, 201u - played.size());
}

}  // namespace
