// Windows on a display, as a user sees them: each test starts an Xvfb server of
// its own, drives the recorder through its interface, reads the screen's
// pixels and clicks with XTEST. Screenshots are kept in the build folder
// (tests/display/*.png) for a person to look at.
#include <cairo.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "automation/contract.h"
#include "platform/automation.h"
#include "platform/sync.h"
#include "platform/windowing.h"
#include "quib_test_support.h"
#include "quibcore/display.h"
#include "quibtest/display.h"
#include "quibtest/voicectl.h"
#include "quibtest/windows.h"
#include "scratch_files.h"
#include "sound_devices.h"
#include "wave_files.h"
#include "platform/voicectl.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// Fontconfig keeps what it parses of its configuration for the life of the
// process, and Cairo (1.16) the source surfaces it made for an X connection
// even once the device is finished and the connection closed: the leak
// checker is told so (which also hides a leak of ours inside Cairo).
constexpr const char* kLeakSuppressions = "leak:libfontconfig.so\nleak:libcairo.so\n";
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return kLeakSuppressions;
}

using quibtest::LoadedLibrary;
using quibtest::Ref;

namespace {

using Clock = std::chrono::steady_clock;

bool HaveProgram(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  for (std::size_t start = 0;;) {
    std::size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// An Xvfb server on a display number it chooses itself (-displayfd), stopped
// by its process id when the scope ends.
class Xvfb {
 public:
  Xvfb() {
    if (!HaveProgram("Xvfb")) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string log = dir_.File("xvfb.log");
    std::vector<std::string> argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     "640x480x24", "-nolisten", "tcp", "-noreset"};
    std::vector<char*> args;
    for (std::string& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    auto until = Clock::now() + std::chrono::seconds(20);
    while (pid_ > 0 && Clock::now() < until) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      if (read(fds[0], &c, 1) != 1) break;
      if (c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      if (quibtest::WaitFor(pid_, std::chrono::seconds(10)) < 0) kill(pid_, SIGKILL);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& Name() const { return name_; }
  std::string Log() const { return quibtest::ReadFile(dir_.File("xvfb.log")); }

 private:
  quibtest::ScratchDir dir_;
  pid_t pid_ = -1;
  std::string name_;
};

using quibtest::Bstr;

struct Rgb {
  int r, g, b;
};

// The screen as the server has it.
class Screenshot {
 public:
  explicit Screenshot(Display* display) {
    ::Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    width_ = attributes.width;
    height_ = attributes.height;
    XImage* image = XGetImage(display, root, 0, 0, width_, height_, AllPlanes, ZPixmap);
    pixels_.resize(static_cast<std::size_t>(width_) * height_);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x) pixels_[static_cast<std::size_t>(y) * width_ + x] = XGetPixel(image, x, y) & 0xFFFFFF;
    XDestroyImage(image);
  }
  Rgb At(int x, int y) const {
    unsigned long p = pixels_[static_cast<std::size_t>(y) * width_ + x];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)};
  }
  void SavePng(const std::string& name) const {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height_; ++y)
      for (int x = 0; x < width_; ++x)
        reinterpret_cast<std::uint32_t*>(data + static_cast<std::size_t>(y) * stride)[x] =
            static_cast<std::uint32_t>(pixels_[static_cast<std::size_t>(y) * width_ + x]);
    cairo_surface_mark_dirty(surface);
    cairo_surface_write_to_png(surface, (std::string(QUIB_TEST_OUTPUT_DIR) + "/" + name).c_str());
    cairo_surface_destroy(surface);
  }

 private:
  int width_ = 0, height_ = 0;
  std::vector<unsigned long> pixels_;
};

bool IsRed(Rgb p) { return p.r > 160 && p.g < 90 && p.b < 90; }
bool IsGreen(Rgb p) { return p.g > p.r + 40 && p.g > p.b + 40; }
bool IsDark(Rgb p) { return p.r < 80 && p.g < 80 && p.b < 80; }
bool IsYellow(Rgb p) { return p.r > 200 && p.g > 150 && p.b < 80; }
bool Is(Rgb p, unsigned rgb) {
  return std::abs(p.r - int((rgb >> 16) & 0xFF)) <= 2 && std::abs(p.g - int((rgb >> 8) & 0xFF)) <= 2 &&
         std::abs(p.b - int(rgb & 0xFF)) <= 2;
}
std::string Describe(Rgb p) {
  char text[32];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", p.r, p.g, p.b);
  return text;
}

constexpr unsigned kWindowBackground = 0xECECEC;

// Handles the thread's messages until `done` holds or the time runs out.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = Clock::now() + limit;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    if (done()) return true;
    if (Clock::now() > until) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
}

bool Notified(INT code) {
  for (const quibtest::VoiceNotification& n : quibtest::VoiceNotifications())
    if (n.code == code) return true;
  return false;
}

void Click(Display* display, int x, int y) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XFlush(display);
}

// The parent window's place on the screen, and so the control's (50, 160 in it).
constexpr int kParentX = 20, kParentY = 10;
constexpr int kControlX = kParentX + 50, kControlY = kParentY + 160;
// Centres of the record, play and stop buttons; a point of the control's own
// background; a point near the left end of its level meter.
constexpr int kRecordX = kControlX + 22, kPlayX = kControlX + 62, kStopX = kControlX + 102, kButtonsY = kControlY + 20;
constexpr int kPanelX = kControlX + 140, kPanelY = kControlY + 39;
constexpr int kMeterX = kControlX + 10, kMeterY = kControlY + 48;

class DisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb): no display to test on";
    ASSERT_FALSE(xvfb_.Name().empty()) << "Xvfb did not start: " << xvfb_.Log();
    display_env_.emplace("DISPLAY", xvfb_.Name());
    display_ = XOpenDisplay(xvfb_.Name().c_str());
    ASSERT_NE(display_, nullptr);
    int event, error, major, minor;
    ASSERT_TRUE(XTestQueryExtension(display_, &event, &error, &major, &minor)) << "the server lacks XTEST";
    ASSERT_NE(library_.getClassObject, nullptr);
    ASSERT_EQ(library_.CreateInstance(CLSID_quibVoiceRec, IID_IquibVoiceRec, recorder_.put_void()), S_OK);
    quibtest::ResetVoiceSource();
    quibtest::UseRealVoiceClock();
    quibtest::ClearVoiceNotifications();
    quibtest::ClearCreationRecords();
    quibtest::ClearMessageBoxes();
    // Loud enough for the meter wherever recording reads the sound device.
    std::vector<std::int16_t> tone(16000 * 10);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(16000 * std::sin(i * 0.17));
    quibtest::WriteSamples(sound_.In(), tone);
  }
  void TearDown() override {
    recorder_.reset();
    if (parent_) DestroyWindow(parent_);
    cairo_debug_reset_static_data();  // Cairo's font caches hold the connection's device
    quibtest::CloseDisplay();         // before the server goes
    if (display_) XCloseDisplay(display_);
  }

  HWND MakeParent() {
    parent_ = CreateWindowWithProc(nullptr, WS_VISIBLE, kParentX, kParentY, 300, 260, 0, 0);
    return parent_;
  }
  HWND InitControl(HWND parent) {
    Bstr name(file_);
    EXPECT_EQ(recorder_->Init(name.get(), static_cast<LONG>(parent), 0), S_OK);
    return quibtest::CreationRecords().empty() ? 0 : quibtest::CreationRecords().back().result;
  }
  // Pumps until the screen shows what `check` wants; the last screenshot.
  Screenshot WaitForScreen(const std::function<bool(const Screenshot&)>& check) {
    std::optional<Screenshot> shot;
    PumpUntil([&] {
      XSync(display_, False);
      shot.emplace(display_);
      return check(*shot);
    });
    return *shot;
  }
  // Where a window of the table is on the screen.
  std::pair<int, int> ScreenPlaceOf(HWND window) {
    ::Window xid = quibtest::DisplayWindowOf(window), child;
    int x = -1, y = -1;
    if (xid) XTranslateCoordinates(display_, xid, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  Xvfb xvfb_;  // declared first: stopped last
  quibtest::FileSoundDevice sound_;
  std::optional<quibtest::ScopedEnv> display_env_;
  Display* display_ = nullptr;
  LoadedLibrary library_;
  Ref<IquibVoiceRec> recorder_;
  HWND parent_ = 0;
  std::string file_ = quibtest::TempPath("display-note.wav");
};

bool ShowsControl(const Screenshot& s) {
  return IsRed(s.At(kRecordX, kButtonsY)) && IsGreen(s.At(kPlayX, kButtonsY)) && IsDark(s.At(kStopX, kButtonsY)) &&
         Is(s.At(kPanelX, kPanelY), 0x2E3440);
}

TEST_F(DisplayTest, ShowDrawsTheControlInItsParentAtItsPlaceAndHideTakesItAway) {
  HWND control = InitControl(MakeParent());
  ASSERT_NE(control, 0u);
  EXPECT_TRUE(quibcore::IsOnDisplay(parent_));
  EXPECT_TRUE(quibcore::IsOnDisplay(control));
  EXPECT_EQ(ScreenPlaceOf(parent_), std::make_pair(kParentX, kParentY));
  EXPECT_EQ(ScreenPlaceOf(control), std::make_pair(kControlX, kControlY));

  Screenshot before = WaitForScreen([](const Screenshot& s) { return Is(s.At(kParentX + 5, kParentY + 5), kWindowBackground); });
  before.SavePng("display-before-show.png");
  EXPECT_TRUE(Is(before.At(kRecordX, kButtonsY), kWindowBackground)) << "hidden until Show";

  ASSERT_EQ(recorder_->Show(), S_OK);
  Screenshot shown = WaitForScreen(&ShowsControl);
  shown.SavePng("display-shown.png");
  EXPECT_TRUE(IsRed(shown.At(kRecordX, kButtonsY))) << Describe(shown.At(kRecordX, kButtonsY));
  EXPECT_TRUE(IsGreen(shown.At(kPlayX, kButtonsY))) << Describe(shown.At(kPlayX, kButtonsY));
  EXPECT_TRUE(IsDark(shown.At(kStopX, kButtonsY))) << Describe(shown.At(kStopX, kButtonsY));
  EXPECT_TRUE(Is(shown.At(kPanelX, kPanelY), 0x2E3440)) << Describe(shown.At(kPanelX, kPanelY));
  // Just outside the control: the parent.
  EXPECT_TRUE(Is(shown.At(kControlX - 2, kControlY + 20), kWindowBackground));
  EXPECT_TRUE(Is(shown.At(kControlX + 20, kControlY - 2), kWindowBackground));

  ASSERT_EQ(recorder_->Hide(), S_OK);
  Screenshot hidden = WaitForScreen([](const Screenshot& s) {
    return Is(s.At(kRecordX, kButtonsY), kWindowBackground) && Is(s.At(kPanelX, kPanelY), kWindowBackground);
  });
  hidden.SavePng("display-hidden.png");
  EXPECT_TRUE(Is(hidden.At(kRecordX, kButtonsY), kWindowBackground)) << Describe(hidden.At(kRecordX, kButtonsY));
  EXPECT_TRUE(Is(hidden.At(kPanelX, kPanelY), kWindowBackground)) << Describe(hidden.At(kPanelX, kPanelY));
}

TEST_F(DisplayTest, ClickingTheButtonsRecordsStopsAndPlaysWithTheMeterMoving) {
  InitControl(MakeParent());
  ASSERT_EQ(recorder_->Show(), S_OK);
  WaitForScreen(&ShowsControl);

  Click(display_, kRecordX, kButtonsY);
  ASSERT_TRUE(PumpUntil([] { return Notified(VRN_RECORD_START); })) << "no \"recording started\" after the click";
  LONG active = 0;
  EXPECT_EQ(recorder_->get_Active(&active), S_OK);
  EXPECT_EQ(active, 1);
  Screenshot recording = WaitForScreen([](const Screenshot& s) { return IsGreen(s.At(kMeterX, kMeterY)); });
  recording.SavePng("display-recording.png");
  EXPECT_TRUE(IsGreen(recording.At(kMeterX, kMeterY))) << "the meter shows no level: " << Describe(recording.At(kMeterX, kMeterY));

  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Click(display_, kStopX, kButtonsY);
  ASSERT_TRUE(PumpUntil([] { return Notified(VRN_RECORD_STOP); }));
  Screenshot stopped = WaitForScreen([](const Screenshot& s) { return !IsGreen(s.At(kMeterX, kMeterY)); });
  EXPECT_FALSE(IsGreen(stopped.At(kMeterX, kMeterY))) << "the meter still shows a level when idle";

  Click(display_, kPlayX, kButtonsY);
  ASSERT_TRUE(PumpUntil([] { return Notified(VRN_PLAY_START); }));
  // The end of the recording is noticed by the control's own timer.
  EXPECT_TRUE(PumpUntil([] { return Notified(VRN_PLAY_STOP); })) << "playing never ended";
  EXPECT_FALSE(Notified(VRN_ERROR));
}

TEST_F(DisplayTest, ClosingTheControlsWindowCancelsIt) {
  HWND control = InitControl(0);  // a top-level control: its window is the window manager's to close
  ASSERT_NE(control, 0u);
  ASSERT_EQ(recorder_->Show(), S_OK);
  ::Window xid = quibtest::DisplayWindowOf(control);
  ASSERT_NE(xid, 0u);
  WaitForScreen([](const Screenshot& s) { return IsRed(s.At(50 + 22, 160 + 20)); }).SavePng("display-top-level.png");

  // What a window manager sends when the user closes the window.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, xid, False, NoEventMask, &event);
  XFlush(display_);

  ASSERT_TRUE(PumpUntil([] { return Notified(VRN_CANCEL); })) << "no \"closed, discarded\" after the close";
  EXPECT_FALSE(IsWindow(control));
  EXPECT_EQ(quibtest::DisplayWindowOf(control), 0u);
  Screenshot after = WaitForScreen([](const Screenshot& s) { return !IsRed(s.At(50 + 22, 160 + 20)); });
  EXPECT_FALSE(IsRed(after.At(50 + 22, 160 + 20))) << "the control's window is still on the screen";
}

// The top-level window named `name`, and its child named `child`, or 0s.
std::pair<::Window, ::Window> FindNamed(Display* display, const char* name, const char* childName) {
  ::Window root, parent, *children = nullptr;
  unsigned count = 0;
  std::pair<::Window, ::Window> found{0, 0};
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return found;
  for (unsigned i = 0; i < count && !found.first; ++i) {
    char* title = nullptr;
    if (XFetchName(display, children[i], &title) && title && std::string(title) == name) {
      found.first = children[i];
      ::Window r, p, *inner = nullptr;
      unsigned n = 0;
      if (XQueryTree(display, children[i], &r, &p, &inner, &n)) {
        for (unsigned j = 0; j < n; ++j) {
          char* label = nullptr;
          if (XFetchName(display, inner[j], &label) && label && std::string(label) == childName) found.second = inner[j];
          if (label) XFree(label);
        }
        if (inner) XFree(inner);
      }
    }
    if (title) XFree(title);
  }
  if (children) XFree(children);
  return found;
}

TEST_F(DisplayTest, AFailedInitShowsAModalMessageBoxThatOkCloses) {
  // Another thread plays the user: finds the box, looks at it, clicks OK.
  std::atomic<bool> clicked{false}, sawIcon{false};
  std::string seenText;
  DWORD boxThread = GetCurrentThreadId();
  std::string name = xvfb_.Name();
  std::thread user([&] {
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return;
    auto until = Clock::now() + std::chrono::seconds(15);
    while (Clock::now() < until && !clicked) {
      auto [box, ok] = FindNamed(display, "quibVoice", "OK");
      XWindowAttributes attributes{};
      if (box && ok && XGetWindowAttributes(display, ok, &attributes) && attributes.map_state == IsViewable) {
        int bx, by, ox, oy;
        ::Window child;
        XTranslateCoordinates(display, box, DefaultRootWindow(display), 0, 0, &bx, &by, &child);
        XTranslateCoordinates(display, ok, DefaultRootWindow(display), 0, 0, &ox, &oy, &child);
        Screenshot shot(display);
        // The exclamation icon: a yellow triangle at the box's top-left.
        if (IsYellow(shot.At(bx + 16 + 10, by + 16 + 30))) {
          sawIcon = true;
          shot.SavePng("display-message-box.png");
          Click(display, ox + attributes.width / 2, oy + attributes.height / 2);
          clicked = true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    XCloseDisplay(display);
    if (!clicked) PostThreadMessageW(boxThread, WM_QUIT, 0, 0);  // never leave the box waiting
  });

  Bstr name16(file_);
  EXPECT_EQ(recorder_->Init(name16.get(), 0x7FFFFFF1, 0), S_FALSE);  // not a window: the control is refused
  user.join();
  MSG quit;
  PeekMessageW(&quit, 0, WM_QUIT, WM_QUIT, PM_REMOVE);  // what the box passed on, if the user gave up
  EXPECT_TRUE(sawIcon) << "no message box with an exclamation icon appeared";
  EXPECT_TRUE(clicked);
  ASSERT_EQ(quibtest::MessageBoxes().size(), 1u);
  EXPECT_EQ(quibtest::MessageBoxes()[0].text, u"Could not initialize voice control!");
  EXPECT_EQ(quibtest::MessageBoxes()[0].caption, u"quibVoice");
  XSync(display_, False);
  EXPECT_EQ(FindNamed(display_, "quibVoice", "OK").first, 0u) << "the box is still on the screen";
}

TEST_F(DisplayTest, TheDemoShowsTheControlWhileItRecordsAndPlays) {
  std::string log = quibtest::TempPath("display-demo.log");
  std::vector<std::string> argv;
  for (std::string runner = QUIB_HOST_RUNNER; !runner.empty();) {  // the emulator of a 32-bit build, if any
    std::size_t space = runner.find(' ');
    argv.push_back(runner.substr(0, space));
    runner = space == std::string::npos ? "" : runner.substr(space + 1);
  }
  for (const char* a : {QUIB_HOST_PATH, "demo", "--show", "--seconds", "1.5", "--output", ""}) argv.push_back(a);
  argv.back() = quibtest::TempPath("display-demo.wav");
  // Under the leak checker, quibhost is told what this program is (above).
  std::string suppressions = quibtest::TempPath("display-demo.lsan");
  quibtest::WriteFile(suppressions, kLeakSuppressions);
  quibtest::ScopedEnv leaks("LSAN_OPTIONS", "suppressions=" + suppressions);
  pid_t demo = quibtest::Spawn(argv, log);
  ASSERT_GT(demo, 0);
  // The demo's parent window is at the screen's corner: the control at (50, 160).
  // Recording lights the record button, playing the play button; the meter
  // shows a level meanwhile.
  constexpr unsigned kLit = 0xF3E6C8;
  bool recordingSeen = false, playingSeen = false;
  int code = -1;
  auto until = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < until && !(recordingSeen && playingSeen)) {
    XSync(display_, False);
    Screenshot shot(display_);
    bool meter = IsGreen(shot.At(50 + 10, 160 + 48));
    if (!recordingSeen && meter && Is(shot.At(50 + 4 + 3, 160 + 20), kLit)) {
      recordingSeen = true;
      shot.SavePng("display-demo-recording.png");
    }
    if (!playingSeen && meter && Is(shot.At(50 + 44 + 3, 160 + 20), kLit)) {
      playingSeen = true;
      shot.SavePng("display-demo-playing.png");
    }
    int status = 0;
    if (waitpid(demo, &status, WNOHANG) == demo) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      demo = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (demo > 0) code = quibtest::WaitFor(demo, std::chrono::seconds(60));
  std::string output = quibtest::ReadFile(log);
  EXPECT_EQ(code, 0) << output;
  EXPECT_TRUE(recordingSeen) << "the control was never seen recording\n" << output;
  EXPECT_TRUE(playingSeen) << "the control was never seen playing\n" << output;
  EXPECT_NE(output.find("-862 playing started"), std::string::npos) << output;
  EXPECT_NE(output.find("-865"), std::string::npos) << output;
  std::remove(log.c_str());
  std::remove(suppressions.c_str());
  std::remove(quibtest::TempPath("display-demo.wav").c_str());
}

// Without a server to talk to, windows stay headless and the box closes itself.
TEST(DisplayUnavailable, WindowsStayHeadlessAndTheMessageBoxClosesAtOnce) {
  quibtest::ScopedEnv display("DISPLAY", ":64999");
  quibtest::ClearMessageBoxes();
  HWND window = CreateWindowWithProc(nullptr, WS_VISIBLE, 0, 0, 100, 100, 0, 0);
  ASSERT_NE(window, 0u);
  EXPECT_FALSE(quibcore::IsOnDisplay(window));
  ShowWindow(window, SW_SHOW);
  EXPECT_TRUE(UpdateWindow(window));
  EXPECT_FALSE(quibcore::IsOnDisplay(window));
  EXPECT_EQ(MessageBoxW(window, u"text", u"caption", MB_OK | MB_ICONEXCLAMATION), IDOK);
  EXPECT_EQ(quibtest::MessageBoxes().size(), 1u);
  DestroyWindow(window);
}

}  // namespace
