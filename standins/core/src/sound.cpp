// Sound playback: PlaySoundW decodes a file (or a RIFF image in memory) with
// libsndfile, so any format it reads plays (WAVE, FLAC, Ogg Vorbis, AIFF,
// ...), and plays its samples as 16-bit frames through the sound device
// (quibcore/audio.h), which converts them to what the device takes. One sound
// plays at a time: a new one stops an asynchronous one that is still playing.
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/sound.h"
#include "quibcore/audio.h"
#include "quibcore/little_endian.h"
#include "quibcore/utf.h"
#include "quibtest/journal.h"
#include "quibtest/windows.h"

namespace {

constexpr std::size_t kLargestSound = 256u << 20;  // decoded bytes at most
constexpr std::size_t kJournalLength = 64;          // played sounds the test hook keeps

// A decoded sound.
struct Sound {
  quibcore::PcmFormat format;
  std::vector<std::int16_t> samples;
  std::size_t Frames() const { return samples.size() / format.channels; }
};

// libsndfile reading from an image in memory.
struct MemoryFile {
  const unsigned char* data;
  sf_count_t size;
  sf_count_t at;
};
sf_count_t MemoryLength(void* user) { return static_cast<MemoryFile*>(user)->size; }
sf_count_t MemorySeek(sf_count_t offset, int whence, void* user) {
  auto* m = static_cast<MemoryFile*>(user);
  sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->at : m->size;
  m->at = std::clamp<sf_count_t>(base + offset, 0, m->size);
  return m->at;
}
sf_count_t MemoryRead(void* out, sf_count_t count, void* user) {
  auto* m = static_cast<MemoryFile*>(user);
  sf_count_t n = std::min(count, m->size - m->at);
  std::memcpy(out, m->data + m->at, static_cast<std::size_t>(n));
  m->at += n;
  return n;
}
sf_count_t MemoryWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t MemoryTell(void* user) { return static_cast<MemoryFile*>(user)->at; }


// Reads every frame as 16-bit samples; nothing when the file is not a sound.
std::optional<Sound> Decode(SNDFILE* file, const SF_INFO& info) {
  if (!file) return std::nullopt;
  std::unique_ptr<SNDFILE, int (*)(SNDFILE*)> hold(file, &sf_close);
  if (info.channels < 1 || info.samplerate < 1 || info.frames < 0) return std::nullopt;
  auto bytes = static_cast<unsigned long long>(info.frames) * static_cast<unsigned>(info.channels) * 2;
  if (bytes > kLargestSound) return std::nullopt;
  Sound sound;
  sound.format = {static_cast<unsigned>(info.samplerate), static_cast<unsigned>(info.channels)};
  sound.samples.resize(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
  sf_count_t read = sf_readf_short(file, sound.samples.data(), info.frames);
  // A stream that breaks off part way is damaged, not a shorter sound.
  if (read != info.frames || sf_error(file) != SF_ERR_NO_ERROR) return std::nullopt;
  return sound;
}

std::optional<Sound> DecodeImage(const unsigned char* image, std::size_t size) {
  SF_INFO info{};
  MemoryFile memory{image, static_cast<sf_count_t>(size), 0};
  SF_VIRTUAL_IO io{&MemoryLength, &MemorySeek, &MemoryRead, &MemoryWrite, &MemoryTell};
  return Decode(sf_open_virtual(&io, SFM_READ, &info, &memory), info);
}

// The sound a call names, or why it cannot be played.
std::optional<Sound> Load(LPCWSTR name, DWORD flags, DWORD& error) {
  SF_INFO info{};
  if (flags & SND_MEMORY) {
    auto* image = reinterpret_cast<const unsigned char*>(name);
    if (std::memcmp(image, "RIFF", 4) != 0) {
      error = ERROR_BAD_FORMAT;  // the size of anything else is unknown
      return std::nullopt;
    }
    std::optional<Sound> sound = DecodeImage(image, static_cast<std::size_t>(8) + quibcore::GetLe32(image + 4));
    if (!sound) error = ERROR_BAD_FORMAT;
    return sound;
  }
  std::string path = quibcore::ToUtf8(name);
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    error = ERROR_FILE_NOT_FOUND;
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) {
    error = ERROR_ACCESS_DENIED;  // a folder or a device is not a sound
    return std::nullopt;
  }
  std::optional<Sound> sound = Decode(sf_open(path.c_str(), SFM_READ, &info), info);
  if (!sound) error = ERROR_BAD_FORMAT;
  return sound;
}

// The one sound output of the process.
struct Output {
  std::mutex lock;
  std::condition_variable ended;
  std::unique_ptr<Sound> sound;     // what the stream plays
  quibcore::SoundStream stream;
  bool playing = false;
  int endCode = 0;
  unsigned generation = 0;
};
Output& TheOutput() {
  static Output* output = new Output;  // lives until the process ends: async sounds may outlast static destruction
  return *output;
}

void StreamEnded(void* context, int code) {
  auto* output = static_cast<Output*>(context);
  std::lock_guard<std::mutex> hold(output->lock);
  output->playing = false;
  output->endCode = code;
  output->ended.notify_all();
}

// Stops what plays; the caller holds the output's lock.
void StopLocked(Output& output, std::unique_lock<std::mutex>& held) {
  held.unlock();  // the audio thread takes the lock to report its end
  output.stream.Stop();
  held.lock();
  output.playing = false;
  output.sound.reset();
}

std::mutex g_journalLock;
quibtest::Journal<quibtest::PlayedSound, kJournalLength> g_played;

void Journal(LPCWSTR name, DWORD flags, const Sound& sound) {
  std::u16string path = (flags & SND_MEMORY) ? std::u16string() : std::u16string(name);
  auto channels = static_cast<WORD>(sound.format.channels);
  quibtest::WaveFormat format{1, channels, sound.format.rate, sound.format.rate * channels * 2u,
                              static_cast<WORD>(channels * 2), 16};
  auto frames = static_cast<DWORD>(sound.Frames());
  auto ms = static_cast<DWORD>(static_cast<unsigned long long>(frames) * 1000 / sound.format.rate);
  std::lock_guard<std::mutex> hold(g_journalLock);
  g_played.Add({path, format, frames, ms, flags});
}

BOOL Refuse(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

BOOL PlaySoundW(LPCWSTR name, HMODULE, DWORD flags) {
  Output& output = TheOutput();
  if (!name) {
    std::unique_lock<std::mutex> held(output.lock);
    StopLocked(output, held);
    return TRUE;
  }
  if ((flags & SND_ALIAS) && !(flags & SND_FILENAME) && !(flags & SND_MEMORY))
    return Refuse(ERROR_FILE_NOT_FOUND);  // this output knows no aliases
  DWORD error = 0;
  std::optional<Sound> loaded = Load(name, flags, error);
  if (!loaded) return Refuse(error);
  Journal(name, flags, *loaded);

  std::unique_lock<std::mutex> held(output.lock);
  if ((flags & SND_NOSTOP) && output.playing) return Refuse(ERROR_ACCESS_DENIED);
  StopLocked(output, held);
  output.sound = std::make_unique<Sound>(std::move(*loaded));
  const Sound& sound = *output.sound;
  bool loop = (flags & SND_LOOP) && (flags & SND_ASYNC);
  quibcore::SoundError failed = output.stream.Play(quibcore::SoundDeviceName(), sound.format, sound.samples.data(),
                                                   sound.Frames(), loop, &StreamEnded, &output);
  if (failed) {
    quibcore::SetLastSoundError(failed);
    output.sound.reset();
    return Refuse(ERROR_NOT_READY);
  }
  output.playing = true;
  if (flags & SND_ASYNC) return TRUE;
  // Synchronous: until the end, with a bound in case the device never says.
  unsigned long long ms = static_cast<unsigned long long>(sound.Frames()) * 1000 / sound.format.rate + 5000;
  bool done = output.ended.wait_for(held, std::chrono::milliseconds(ms), [&] { return !output.playing; });
  int code = output.endCode;
  StopLocked(output, held);
  if (!done || code != 0) return Refuse(ERROR_NOT_READY);
  return TRUE;
}

namespace quibcore {

bool DecodeSoundImage(const void* data, std::size_t size, PcmFormat* format, std::size_t* frames) {
  std::optional<Sound> sound = DecodeImage(static_cast<const unsigned char*>(data), size);
  if (!sound) return false;
  if (format) *format = sound->format;
  if (frames) *frames = sound->Frames();
  return true;
}

}  // namespace quibcore

namespace quibtest {

std::vector<PlayedSound> PlayedSounds() {
  std::lock_guard<std::mutex> hold(g_journalLock);
  return g_played.Entries();
}

void ClearPlayedSounds() {
  std::lock_guard<std::mutex> hold(g_journalLock);
  g_played.Clear();
}

}  // namespace quibtest
