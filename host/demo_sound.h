// The demo's sound: which devices it records from and plays to, a stand-in
// device when the machine has no capture device, and a loop that pumps
// messages while it shows progress.
#pragma once

#include <functional>
#include <string>

#include "platform/types.h"

namespace quibhost {

// The devices the demo will use, checked before it records. When the default
// capture device cannot be opened, a virtual ALSA device (the file plugin) takes over
// both sides: it records a built-in test signal and writes what is played to
// a file in `folder`; the signal lasts a little longer than `seconds`. `notice` says in words what was found and chosen.
struct DemoSound {
  std::string device;
  bool virtualDevice = false;
  bool failed = false;  // a device the user named cannot record
  std::string notice;
};
DemoSound ChooseDemoSound(const std::string& folder, double seconds);

// Pumps the calling thread's messages for up to `seconds`, calling `tick`
// about every 100 ms; returns early, true, once `done` says so.
bool PumpMessages(double seconds, const std::function<bool()>& done, const std::function<void()>& tick);

// One progress line for a control: "recording 1.2 s  [#####.........]",
// redrawn in place on a terminal, else printed once a second.
class ProgressLine {
 public:
  explicit ProgressLine(const char* what);
  void Show(HWND control);
  void End();

 private:
  const char* what_;
  bool terminal_;
  unsigned long long lastSecond_ = ~0ull;
  bool drawn_ = false;
};

}  // namespace quibhost
