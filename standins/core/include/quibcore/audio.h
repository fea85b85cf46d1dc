// The sound devices, through ALSA: playing and capturing interleaved 16-bit
// samples on a thread of their own. Shared by the stand-ins (sound playback,
// the voice recorder control) and quibhost; the system never includes it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "quibcore/utf.h"

namespace quibcore {

// The ALSA PCM the stand-ins play to and capture from: $QUIB_SOUND_DEVICE
// when set and not empty, else "default".
QUIB_CORE_SUPPORT std::string SoundDeviceName();

struct PcmFormat {
  unsigned rate = 16000;  // frames per second
  unsigned channels = 1;
};

// What ALSA reported, in words: "cannot open the capture device "x": No such
// file or directory". Empty when nothing failed.
struct SoundError {
  int code = 0;  // a negative ALSA (errno) code, 0 for none
  std::string text;
  explicit operator bool() const { return code != 0; }
};

// The latest failure a stand-in met on a sound device, kept for the process
// so that a host can say in words what ALSA reported after a service
// returned only FALSE or a notification. Set on the thread that saw it.
QUIB_CORE_SUPPORT void SetLastSoundError(const SoundError& error);
QUIB_CORE_SUPPORT SoundError LastSoundError();

// Decodes a sound image in memory as PlaySoundW decodes a sound (any format
// libsndfile reads): its format and number of frames, or false when it is
// not a sound it can play. For tests and fuzz targets.
QUIB_CORE_SUPPORT bool DecodeSoundImage(const void* data, std::size_t size, PcmFormat* format, std::size_t* frames);

// Opens the named device for capture (or playback) at the format and closes
// it again: whether it is there and free.
QUIB_CORE_SUPPORT SoundError ProbeSoundDevice(const std::string& device, bool capture, PcmFormat format);

// A single-producer single-consumer ring of samples: the audio thread pushes,
// one other thread pops. Neither side blocks or allocates.
class QUIB_CORE_SUPPORT SampleRing {
 public:
  explicit SampleRing(std::size_t capacity);  // samples
  ~SampleRing();
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  // Producer: copies what fits, counts the rest as dropped; returns the count copied.
  std::size_t Push(const std::int16_t* samples, std::size_t count);
  // Consumer: copies up to `count` samples out; returns the count copied.
  std::size_t Pop(std::int16_t* out, std::size_t count);
  std::size_t Dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  std::int16_t* buffer_;
  std::size_t capacity_;
  std::atomic<std::size_t> head_{0};  // written by the producer
  std::atomic<std::size_t> tail_{0};  // written by the consumer
  std::atomic<std::size_t> dropped_{0};
};

// Called on the audio thread when a stream ends by itself: code 0 when
// playback reached its end, else the negative ALSA code of what failed
// (SoundStream::Failure has it in words). It must neither block nor throw;
// posting a message is what it is for.
using StreamEnded = void (*)(void* context, int code);

// One stream on a device, played or captured on its own thread. Start opens
// the device on the calling thread (so a missing or busy device is reported
// at once) and starts the thread; Stop ends it and closes the device. After
// Stop returns, `ended` is not called any more.
class QUIB_CORE_SUPPORT SoundStream {
 public:
  SoundStream() = default;
  ~SoundStream() { Stop(); }
  SoundStream(const SoundStream&) = delete;
  SoundStream& operator=(const SoundStream&) = delete;

  // Plays `frames` frames (caller-owned; they must stay until Stop) once, or
  // again and again with loop. `ended` comes after the last frame was heard.
  SoundError Play(const std::string& device, PcmFormat format, const std::int16_t* samples, std::size_t frames,
                  bool loop, StreamEnded ended, void* context);
  // Captures into `ring` until Stop; `ended` comes only when the device fails.
  SoundError Capture(const std::string& device, PcmFormat format, SampleRing* ring, StreamEnded ended,
                     void* context);
  void Stop();
  bool Running() const { return thread_.joinable(); }
  // Why the stream ended by itself, in words; nothing when it did not fail.
  // Read it on the thread that started the stream, after `ended`.
  SoundError Failure() const;

  // Read from any thread while the stream runs (and after).
  std::size_t Frames() const { return frames_.load(std::memory_order_relaxed); }  // played or captured
  unsigned Overruns() const { return xruns_.load(std::memory_order_relaxed); }      // or underruns
  int Level() const { return level_.load(std::memory_order_relaxed); }  // peak of the last period, 0..32767
  // When the stream started (after its device opened), by
  // std::chrono::steady_clock, microseconds since its epoch.
  long long StartedUs() const { return startUs_; }
  // Milliseconds from Start until the first frame arrived (capture), -1 before.
  long FirstFrameMs() const { return firstFrameUs_.load(std::memory_order_relaxed) / 1000; }
  long FirstFrameUs() const { return firstFrameUs_.load(std::memory_order_relaxed); }
  // Playback: when the last frame was heard, by the device's own account
  // (std::chrono::steady_clock, microseconds since its epoch); 0 before.
  long long LastFrameHeardUs() const { return lastHeardUs_.load(std::memory_order_relaxed); }

 private:
  void RunPlayback();
  void RunCapture();
  void Reset(const std::string& device, PcmFormat format);
  void Fail(int code, const char* what);
  long long Elapsed() const;  // microseconds since the stream started

  void* pcm_ = nullptr;  // snd_pcm_t*
  std::thread thread_;
  std::atomic<bool> stop_{false};
  PcmFormat format_;
  const std::int16_t* samples_ = nullptr;
  std::size_t total_ = 0;
  bool loop_ = false;
  SampleRing* ring_ = nullptr;
  StreamEnded ended_ = nullptr;
  void* context_ = nullptr;
  std::string device_;
  std::int16_t* period_ = nullptr;  // the capture thread's buffer, made before it starts
  std::size_t periodFrames_ = 0;
  std::atomic<int> failureCode_{0};  // the audio thread only stores: no text, no allocation there
  const char* failureWhat_ = "";
  std::atomic<std::size_t> frames_{0};
  std::atomic<unsigned> xruns_{0};
  std::atomic<int> level_{0};
  std::atomic<long> firstFrameUs_{-1};
  std::atomic<long long> lastHeardUs_{0};
  long long startUs_ = 0;
};

}  // namespace quibcore
