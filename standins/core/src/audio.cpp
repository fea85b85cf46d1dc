// The sound devices through ALSA. A stream runs on a thread of its own in
// non-blocking mode, waking at least every few milliseconds to see whether it
// was asked to stop, so that nothing waits on a device forever. The thread
// neither allocates nor logs: what it has to report goes into atomics and the
// one `ended` call.
//
// A device that delivers or takes samples faster than real time (ALSA's file
// and null plugins) is paced by the monotonic clock, so that a note lasts as
// long on such a device as on a sound card. A real device's own clock never
// runs into that limit, which leaves a 1% margin and a lead (kPlaybackLeadMs,
// kCaptureLeadMs).
//
// Sections: devices and their errors; SampleRing; SoundStream.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "quibcore/audio.h"
#include "quibtest/faults.h"

namespace quibcore {

namespace {

constexpr unsigned kCapturePeriodUs = 10000;
constexpr unsigned kCaptureBufferUs = 500000;
constexpr unsigned kPlaybackPeriodUs = 10000;
constexpr unsigned kPlaybackBufferUs = 200000;
// How far ahead of the clock a stream may move samples: playback keeps the
// device's buffer filled this far ahead, capture never runs ahead of the
// clock by more than this on a device that does not pace itself.
constexpr unsigned kPlaybackLeadMs = 150;
constexpr unsigned kCaptureLeadMs = 50;
constexpr long long kStallUs = 2000000;         // a device that moves nothing for this long has failed
constexpr int kWaitMs = 5;

long long NowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

snd_pcm_t* Pcm(void* p) { return static_cast<snd_pcm_t*>(p); }

int Peak(const std::int16_t* samples, std::size_t count) {
  int peak = 0;
  for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
  return std::min(peak, 32767);
}

// Frames the clock allows to have moved by now.
long long Allowed(long long elapsedUs, unsigned rate, unsigned leadMs) {
  return elapsedUs * rate / 1000000 * 101 / 100 + static_cast<long long>(rate) * leadMs / 1000;
}

// "the capture device "x" failed: Input/output error"
SoundError Describe(int code, bool capture, const char* before, const std::string& device, const char* after) {
  if (!code) return {};
  std::string text = std::string(before) + (capture ? "the capture device \"" : "the playback device \"") + device +
                     "\"" + after + ": " + snd_strerror(code);
  return {code, text};
}

// ALSA's own messages on standard error: the failures are reported in words
// to the caller instead.
void Quiet(const char*, int, const char*, int, const char*, ...) {}

// Sets the hardware parameters: 16-bit interleaved samples at the rate and
// channel count asked for (the plug layers of a device convert), with short
// periods so that samples move soon, and a buffer long enough that a loaded
// machine does not overrun or underrun it.
int Configure(snd_pcm_t* pcm, bool capture, PcmFormat format) {
  snd_pcm_hw_params_t* hw = nullptr;
  snd_pcm_hw_params_alloca(&hw);
  int rc = snd_pcm_hw_params_any(pcm, hw);
  if (rc >= 0) rc = snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
  if (rc >= 0) rc = snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16);
  if (rc >= 0) rc = snd_pcm_hw_params_set_channels(pcm, hw, format.channels);
  if (rc >= 0) rc = snd_pcm_hw_params_set_rate_resample(pcm, hw, 1);
  if (rc >= 0) rc = snd_pcm_hw_params_set_rate(pcm, hw, format.rate, 0);
  if (rc < 0) return rc;
  unsigned period = capture ? kCapturePeriodUs : kPlaybackPeriodUs;
  unsigned buffer = capture ? kCaptureBufferUs : kPlaybackBufferUs;
  int dir = 0;
  // Nearest values the device offers; a device that takes neither keeps its own.
  snd_pcm_hw_params_set_period_time_near(pcm, hw, &period, &dir);
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer, &dir);
  rc = snd_pcm_hw_params(pcm, hw);
  if (rc < 0) return rc;
  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_alloca(&sw);
  snd_pcm_uframes_t bufferFrames = 0, periodFrames = 0;
  snd_pcm_get_params(pcm, &bufferFrames, &periodFrames);
  rc = snd_pcm_sw_params_current(pcm, sw);
  if (rc >= 0) rc = snd_pcm_sw_params_set_avail_min(pcm, sw, periodFrames);
  // Playback starts once a period is queued, not when the buffer is full.
  if (rc >= 0 && !capture) rc = snd_pcm_sw_params_set_start_threshold(pcm, sw, periodFrames);
  if (rc >= 0) rc = snd_pcm_sw_params(pcm, sw);
  return rc;
}

// Opens and sets up a PCM, or says why not.
SoundError Open(const std::string& device, bool capture, PcmFormat format, snd_pcm_t** out) {
  static const int quiet = snd_lib_error_set_handler(&Quiet);
  (void)quiet;
  *out = nullptr;
  if (format.rate == 0 || format.channels == 0) return Describe(-EINVAL, capture, "cannot open ", device, "");
  if (quibtest::CallFails(quibtest::Service::OpenSoundDevice)) return Describe(-EIO, capture, "cannot open ", device, "");
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, device.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                        SND_PCM_NONBLOCK);
  if (rc < 0) return Describe(rc, capture, "cannot open ", device, "");
  rc = Configure(pcm, capture, format);
  if (rc < 0) {
    snd_pcm_close(pcm);
    return Describe(rc, capture, "", device, " does not take 16-bit samples at this rate and channel count");
  }
  *out = pcm;
  return {};
}

}  // namespace

std::string SoundDeviceName() {
  const char* named = std::getenv("QUIB_SOUND_DEVICE");
  return named && *named ? named : "default";
}

namespace {
std::mutex g_lastErrorLock;
SoundError g_lastError;
}  // namespace

void SetLastSoundError(const SoundError& error) {
  std::lock_guard<std::mutex> hold(g_lastErrorLock);
  g_lastError = error;
}

SoundError LastSoundError() {
  std::lock_guard<std::mutex> hold(g_lastErrorLock);
  return g_lastError;
}

SoundError ProbeSoundDevice(const std::string& device, bool capture, PcmFormat format) {
  snd_pcm_t* pcm = nullptr;
  SoundError error = Open(device, capture, format, &pcm);
  if (pcm) snd_pcm_close(pcm);
  return error;
}

// ---- SampleRing --------------------------------------------------------------

SampleRing::SampleRing(std::size_t capacity) : buffer_(new std::int16_t[capacity + 1]), capacity_(capacity + 1) {}

SampleRing::~SampleRing() { delete[] buffer_; }

std::size_t SampleRing::Push(const std::int16_t* samples, std::size_t count) {
  std::size_t head = head_.load(std::memory_order_relaxed);
  std::size_t tail = tail_.load(std::memory_order_acquire);
  std::size_t free = (tail + capacity_ - head - 1) % capacity_;
  std::size_t n = std::min(count, free);
  std::size_t first = std::min(n, capacity_ - head);
  std::memcpy(buffer_ + head, samples, first * sizeof *samples);
  std::memcpy(buffer_, samples + first, (n - first) * sizeof *samples);
  head_.store((head + n) % capacity_, std::memory_order_release);
  if (n < count) dropped_.fetch_add(count - n, std::memory_order_relaxed);
  return n;
}

std::size_t SampleRing::Pop(std::int16_t* out, std::size_t count) {
  std::size_t tail = tail_.load(std::memory_order_relaxed);
  std::size_t head = head_.load(std::memory_order_acquire);
  std::size_t used = (head + capacity_ - tail) % capacity_;
  std::size_t n = std::min(count, used);
  std::size_t first = std::min(n, capacity_ - tail);
  std::memcpy(out, buffer_ + tail, first * sizeof *out);
  std::memcpy(out + first, buffer_, (n - first) * sizeof *out);
  tail_.store((tail + n) % capacity_, std::memory_order_release);
  return n;
}

// ---- SoundStream --------------------------------------------------------------

SoundError SoundStream::Play(const std::string& device, PcmFormat format, const std::int16_t* samples,
                             std::size_t frames, bool loop, StreamEnded ended, void* context) {
  Stop();
  snd_pcm_t* pcm = nullptr;
  if (SoundError error = Open(device, false, format, &pcm)) return error;
  pcm_ = pcm;
  Reset(device, format);
  samples_ = samples;
  total_ = frames;
  loop_ = loop && frames > 0;
  ended_ = ended;
  context_ = context;
  startUs_ = NowUs();
  thread_ = std::thread(&SoundStream::RunPlayback, this);
  return {};
}

SoundError SoundStream::Capture(const std::string& device, PcmFormat format, SampleRing* ring, StreamEnded ended,
                                void* context) {
  Stop();
  snd_pcm_t* pcm = nullptr;
  if (SoundError error = Open(device, true, format, &pcm)) return error;
  snd_pcm_uframes_t buffer = 0, period = 0;
  snd_pcm_get_params(pcm, &buffer, &period);
  periodFrames_ = std::max<std::size_t>(period, format.rate / 100);
  period_ = new (std::nothrow) std::int16_t[periodFrames_ * format.channels];
  if (!period_) {
    snd_pcm_close(pcm);
    return Describe(-ENOMEM, true, "no memory to capture from ", device, "");
  }
  pcm_ = pcm;
  Reset(device, format);
  ring_ = ring;
  ended_ = ended;
  context_ = context;
  startUs_ = NowUs();
  thread_ = std::thread(&SoundStream::RunCapture, this);
  return {};
}

void SoundStream::Stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  if (pcm_) {
    snd_pcm_drop(Pcm(pcm_));
    snd_pcm_close(Pcm(pcm_));
    pcm_ = nullptr;
  }
  delete[] period_;
  period_ = nullptr;
  stop_.store(false);
}

void SoundStream::Reset(const std::string& device, PcmFormat format) {
  device_ = device;
  format_ = format;
  samples_ = nullptr;
  total_ = 0;
  loop_ = false;
  ring_ = nullptr;
  failureCode_.store(0);
  failureWhat_ = "";
  frames_.store(0);
  xruns_.store(0);
  level_.store(0);
  firstFrameUs_.store(-1);
  lastHeardUs_.store(0);
}

SoundError SoundStream::Failure() const {
  return Describe(failureCode_.load(), ring_ != nullptr, "", device_, failureWhat_);
}

long long SoundStream::Elapsed() const { return NowUs() - startUs_; }

void SoundStream::Fail(int code, const char* what) {
  failureWhat_ = what;
  failureCode_.store(code);
  if (ended_) ended_(context_, code);
}

void SoundStream::RunPlayback() {
  snd_pcm_t* pcm = Pcm(pcm_);
  const unsigned channels = format_.channels;
  std::size_t at = 0;           // the next frame of the sound
  long long written = 0;        // frames given to the device
  long long lastProgress = Elapsed();
  while (!stop_.load(std::memory_order_relaxed)) {
    if (at == total_) {
      if (!loop_) break;
      at = 0;
    }
    long long room = Allowed(Elapsed(), format_.rate, kPlaybackLeadMs) - written;
    snd_pcm_sframes_t n = room > 0 ? snd_pcm_writei(pcm, samples_ + at * channels,
                                                    std::min<long long>(room, static_cast<long long>(total_ - at)))
                                   : -EAGAIN;
    if (n == -EAGAIN || n == 0) {
      if (Elapsed() - lastProgress > kStallUs) return Fail(-EIO, " stopped taking samples");
      if (room > 0)
        snd_pcm_wait(pcm, kWaitMs);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (n < 0) {
      if (n == -EPIPE) xruns_.fetch_add(1, std::memory_order_relaxed);
      if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) return Fail(static_cast<int>(n), " failed");
      continue;
    }
    level_.store(Peak(samples_ + at * channels, static_cast<std::size_t>(n) * channels), std::memory_order_relaxed);
    at += static_cast<std::size_t>(n);
    written += n;
    frames_.fetch_add(static_cast<std::size_t>(n), std::memory_order_relaxed);
    lastProgress = Elapsed();
  }
  if (stop_.load()) return;
  // Everything is written: start a sound shorter than the start threshold,
  // then wait until the device has played it and the clock agrees.
  if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm);
  const long long durationUs = written * 1000000 / format_.rate;
  const long long deadline = std::max(Elapsed(), durationUs) + kStallUs;
  while (!stop_.load(std::memory_order_relaxed)) {
    snd_pcm_sframes_t delay = 0;
    bool running = snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING && snd_pcm_delay(pcm, &delay) == 0 && delay > 0;
    long long left = std::max<long long>(running ? delay * 1000000 / format_.rate : 0, durationUs - Elapsed());
    if (left <= 0 || Elapsed() > deadline) break;
    std::this_thread::sleep_for(std::chrono::microseconds(std::min<long long>(left, 2000)));
  }
  if (stop_.load()) return;
  lastHeardUs_.store(NowUs(), std::memory_order_relaxed);
  if (ended_) ended_(context_, 0);
}

void SoundStream::RunCapture() {
  snd_pcm_t* pcm = Pcm(pcm_);
  const unsigned channels = format_.channels;
  snd_pcm_start(pcm);
  long long captured = 0;
  long long lastProgress = Elapsed();
  while (!stop_.load(std::memory_order_relaxed)) {
    long long room = std::min<long long>(Allowed(Elapsed(), format_.rate, kCaptureLeadMs) - captured,
                                         static_cast<long long>(periodFrames_));
    if (room <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    snd_pcm_sframes_t n = snd_pcm_readi(pcm, period_, static_cast<snd_pcm_uframes_t>(room));
    if (n == -EAGAIN || n == 0) {
      if (Elapsed() - lastProgress > kStallUs) return Fail(-EIO, " stopped delivering samples");
      snd_pcm_wait(pcm, kWaitMs);
      continue;
    }
    if (n < 0) {
      if (n == -EPIPE) xruns_.fetch_add(1, std::memory_order_relaxed);
      if (snd_pcm_recover(pcm, static_cast<int>(n), 1) < 0) return Fail(static_cast<int>(n), " failed");
      snd_pcm_start(pcm);
      continue;
    }
    if (firstFrameUs_.load(std::memory_order_relaxed) < 0) firstFrameUs_.store(Elapsed(), std::memory_order_relaxed);
    std::size_t count = static_cast<std::size_t>(n) * channels;
    ring_->Push(period_, count);
    level_.store(Peak(period_, count), std::memory_order_relaxed);
    captured += n;
    frames_.fetch_add(static_cast<std::size_t>(n), std::memory_order_relaxed);
    lastProgress = Elapsed();
  }
}

}  // namespace quibcore
