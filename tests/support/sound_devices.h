// Sound devices for tests, reached through the real ALSA path with no sound
// card: ALSA's file plugin (exact samples, not paced), and a PulseAudio
// daemon the test starts itself (real time: a null sink, its monitor as the
// capture device). Also a spoken phrase from espeak-ng, and envelope
// correlation to compare what was heard with what was said.
#pragma once

#include <signal.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "scratch_files.h"


namespace quibtest {

// Sets an environment variable for the scope, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      had_ = true;
      old_ = old;
    }
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

inline void WriteSamples(const std::string& path, const std::vector<std::int16_t>& samples) {
  WriteFile(path, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2));
}

inline std::vector<std::int16_t> ReadSamples(const std::string& path) {
  std::string bytes = ReadFile(path);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  std::copy_n(bytes.data(), samples.size() * 2, reinterpret_cast<char*>(samples.data()));
  return samples;
}

// An ALSA configuration of its own (ALSA_CONFIG_PATH) whose default device is
// a `plug` in front of the `file` plugin: capture reads raw 16-bit samples
// from In(), playback writes raw samples, in the format played, to Out().
// "missing" names a device whose slave does not exist.
class FileSoundDevice {
 public:
  FileSoundDevice()
      : config_("ALSA_CONFIG_PATH", dir_.File("asound.conf")), device_("QUIB_SOUND_DEVICE", "default") {
    WriteFile(In(), "");
    WriteFile(dir_.File("asound.conf"),
              "pcm.!default {\n type plug\n slave.pcm {\n  type file\n  slave.pcm { type null }\n"
              "  file \"" + Out() + "\"\n  infile \"" + In() + "\"\n  format \"raw\"\n }\n}\n"
              "pcm.missing {\n type plug\n slave.pcm \"no_such_device\"\n}\n"
              "pcm.null {\n type null\n}\n");
  }
  std::string In() const { return dir_.File("in.raw"); }
  std::string Out() const { return dir_.File("out.raw"); }
  std::string Dir() const { return dir_.Path(); }

 private:
  ScratchDir dir_;
  ScopedEnv config_;
  ScopedEnv device_;
};

// Runs a program with the current environment, its output to `output`;
// returns its process id. The program is killed when the test process ends,
// however it ends, so that no daemon or recorder outlives a failed test.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& output = "/dev/null") {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;  // the test, or -1
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the test ended before the line above
  int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    dup2(fd, 1);
    dup2(fd, 2);
  }
  execvp(args[0], args.data());
  _exit(127);
}

// Waits for a process; its exit status, or -1 when it did not end in time
// (it is then killed).
inline int WaitFor(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (true) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline int Run(const std::vector<std::string>& argv) {
  pid_t pid = Spawn(argv);
  return pid > 0 ? WaitFor(pid) : -1;
}

// A PulseAudio daemon of the test's own: a private runtime folder, a null
// sink as the default sink and its monitor as the default source, reached
// through ALSA's pulse plugin as the default device. Stopped by its process
// id when the scope ends (or earlier, with Stop).
class PulseDaemon {
 public:
  PulseDaemon()
      : runtime_("XDG_RUNTIME_DIR", dir_.File("run")),
        home_("HOME", dir_.Path()),
        server_("PULSE_SERVER", "unix:" + dir_.File("run/pulse/native")),
        client_("PULSE_CLIENTCONFIG", dir_.File("client.conf")),
        config_("ALSA_CONFIG_PATH", dir_.File("asound.conf")),
        device_("QUIB_SOUND_DEVICE", "default") {
    ::mkdir(dir_.File("run").c_str(), 0700);
    WriteFile(dir_.File("client.conf"), "autospawn = no\n");
    WriteFile(dir_.File("asound.conf"),
              "pcm.!default { type pulse }\nctl.!default { type pulse }\n"
              "pcm.missing { type plug slave.pcm \"no_such_device\" }\n");
    WriteFile(dir_.File("default.pa"),
              "load-module module-null-sink sink_name=quibnull rate=16000 channels=1\n"
              "load-module module-native-protocol-unix\n"
              "set-default-sink quibnull\nset-default-source quibnull.monitor\n");
    pid_ = Spawn({"pulseaudio", "-n", "-F", dir_.File("default.pa"), "--daemonize=no", "--exit-idle-time=-1",
                  "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr"},
                 dir_.File("pulseaudio.log"));
    for (int i = 0; i < 400 && pid_ > 0; ++i) {  // until it answers
      if (access(dir_.File("run/pulse/native").c_str(), F_OK) == 0 && Run({"pactl", "info"}) == 0) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // An idle null sink renders in blocks of two seconds, so a recorder that
    // connects to its monitor waits up to that long for its first samples
    // (a microphone has no such wait). A reader that asks for low latency
    // keeps the sink on short blocks from the start.
    std::string heard = dir_.File("listener.raw");
    if (ready_)
      listener_ = Spawn({"parecord", "--raw", "--rate=8000", "--channels=1", "--latency-msec=20", heard});
    struct stat status {};
    for (int i = 0; i < 400 && listener_ > 0; ++i) {  // until samples come on short blocks
      if (::stat(heard.c_str(), &status) == 0 && status.st_size > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~PulseDaemon() { Stop(); }
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  bool Ready() const { return ready_; }
  std::string Log() const { return ReadFile(dir_.File("pulseaudio.log")); }
  std::string File(const std::string& name) const { return dir_.File(name); }
  void Stop() {
    if (listener_ > 0) {
      kill(listener_, SIGTERM);
      WaitFor(listener_, std::chrono::seconds(5));
      listener_ = -1;
    }
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (WaitFor(pid_, std::chrono::seconds(5)) < 0) kill(pid_, SIGKILL);
    pid_ = -1;
  }

 private:
  ScratchDir dir_;
  ScopedEnv runtime_, home_, server_, client_, config_, device_;
  pid_t pid_ = -1;
  pid_t listener_ = -1;
  bool ready_ = false;
};

// A spoken phrase (espeak-ng), as 16-bit samples at 16 kHz mono, written as
// a WAVE file at `path`; empty when espeak-ng is missing.
inline std::vector<std::int16_t> SpokenPhrase(const std::string& path) {
  std::string raw = path + ".22k.wav";
  if (Run({"espeak-ng", "-w", raw, "Record a short voice note and play it back"}) != 0) return {};
  if (Run({"sox", raw, "-r", "16000", "-c", "1", "-b", "16", path}) != 0) return {};
  std::string bytes = ReadFile(path);
  if (bytes.size() < 44) return {};
  std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
  std::copy_n(bytes.data() + 44, samples.size() * 2, reinterpret_cast<char*>(samples.data()));
  return samples;
}

// Root-mean-square loudness of consecutive windows (20 ms at 16 kHz).
inline std::vector<double> Envelope(const std::vector<std::int16_t>& samples, std::size_t window = 320) {
  std::vector<double> out;
  for (std::size_t at = 0; at + window <= samples.size(); at += window) {
    double sum = 0;
    for (std::size_t i = at; i < at + window; ++i) sum += double(samples[i]) * samples[i];
    out.push_back(std::sqrt(sum / window));
  }
  return out;
}

// The best normalised correlation of `b`'s envelope with `a`'s over every
// shift of `b` against `a` (the capture may start before or after the phrase).
inline double BestEnvelopeCorrelation(const std::vector<double>& a, const std::vector<double>& b) {
  double best = -1;
  long n = static_cast<long>(a.size()), m = static_cast<long>(b.size());
  for (long shift = -m + 1; shift < n; ++shift) {
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    long count = 0;
    for (long i = std::max(0L, shift); i < std::min(n, shift + m); ++i) {
      double x = a[static_cast<std::size_t>(i)], y = b[static_cast<std::size_t>(i - shift)];
      sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
      ++count;
    }
    if (count < std::min(n, m) * 3 / 4 || count < 2) continue;  // enough overlap to mean something
    double cov = sab - sa * sb / count, va = saa - sa * sa / count, vb = sbb - sb * sb / count;
    if (va <= 0 || vb <= 0) continue;
    best = std::max(best, cov / std::sqrt(va * vb));
  }
  return best;
}

}  // namespace quibtest
