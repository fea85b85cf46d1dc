// ControlHook's events on the objects themselves: which notification codes
// fire OnMessage, what a sink sees while its event runs, and that every
// message still reaches the procedure saved from the window afterwards.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "nothing_left_alive.h"
#include "test_sink.h"
#include "automation/contract.h"
#include "platform/windowing.h"
#include "low_records.h"
#include "notification_codes.h"
#include "quib_test_support.h"
#include "recorder/control_hook.h"
#include "recorder/recorder.h"

using quibtest::TestSink;

namespace {

// The order in which sinks and the saved procedure saw things.
std::vector<std::string> g_log;
// Stands in for the window's own dialog procedure. It logs the message number it receives and
// returns 40, so a test that gets 40 back knows the message went through the hook and reached this
// procedure.
LRESULT Saved(HWND, UINT message, WPARAM, LPARAM) {
  g_log.push_back("saved " + std::to_string(message));
  return 40;
}
using Log = std::vector<std::string>;

using quibtest::AddressOf;
using quibtest::LowRecord;

// Builds a recorder and connects the test sink to its event point. It also makes a dialog window
// whose procedure is Saved and installs the hook on that window, so each test starts with a live,
// hooked control.
class HookFiring : public quibtest::NothingLeftAlive {
 protected:
  void SetUp() override {
    ASSERT_NE(LowRecord(), nullptr);
    ASSERT_EQ(CreateRecorderInstance(nullptr, IID_IquibVoiceRec, reinterpret_cast<void**>(&face_)), S_OK);
    r_ = Recorder::FromDual(face_);
    IConnectionPointContainer* container = nullptr;
    ASSERT_EQ(face_->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IquibVoiceRecEvents, &point_), S_OK);
    container->Release();
    DWORD cookie = 0;
    ASSERT_EQ(point_->Advise(&sink_, &cookie), S_OK);
    window_ = CreateDialogWindow(&Saved, 0, 0, 0, 10, 10, 0, 0, 0);
    // Setting controlWindow before Install is what makes get_Active report 1 inside events.
    // TearDown sets it back to 0 before the recorder is released.
    r_->controlWindow = window_;  // as Init does once the control exists
    ControlHook::Install(r_, window_);
    // The default sink logs its turn in g_log and samples get_Active. This lets a test see the
    // order of sink and saved procedure, and whether the control was already forgotten when the
    // event ran.
    sink_.during = [this](TestSink&, DISPPARAMS*) {
      g_log.push_back("sink");
      LONG active = -1;
      face_->get_Active(&active);
      activeSeen_.push_back(active);
    };
    // The log is cleared last, so nothing logged during setup counts toward a test's expected
    // order.
    g_log.clear();
  }
  void TearDown() override {
    // Remove runs only while the hook is still installed. Tests that remove it themselves, or
    // whose sink discards the control, leave hooked false.
    if (r_->hooked) ControlHook::Remove(r_);
    r_->controlWindow = 0;
    if (point_) point_->Release();
    if (face_) face_->Release();
    // The recorder and the connection point must have dropped every reference they took on the
    // sink, leaving only the fixture's own one.
    EXPECT_EQ(sink_.refs, 1u);
    DestroyWindow(window_);
    NothingLeftAlive::TearDown();
  }
  // Fills the shared low record as if it came from the window with id 0 and the given code. It
  // then sends WM_NOTIFY with the record's address as lParam, and returns whatever the hooked
  // chain returns.
  LRESULT Notify(INT code, WPARAM wParam = 5) {
    LowRecord()->hwndFrom = window_;
    LowRecord()->idFrom = 0;
    LowRecord()->code = code;
    return SendMessageW(window_, WM_NOTIFY, wParam, AddressOf(LowRecord()));
  }

  TestSink sink_;
  IquibVoiceRec* face_ = nullptr;
  Recorder* r_ = nullptr;
  IConnectionPoint* point_ = nullptr;
  HWND window_ = 0;
  std::vector<LONG> activeSeen_;
};

TEST_F(HookFiring, SevenCodesFireAndTwoOfThemForgetTheControlFirst) {
  for (const quibtest::NotificationCase& c : quibtest::kNotificationCases) {
    SCOPED_TRACE(c.code);
    // Restored on each pass, because a closing code clears controlWindow.
    r_->controlWindow = window_;
    sink_.calls.clear();
    activeSeen_.clear();
    g_log.clear();
    EXPECT_EQ(Notify(c.code, 200), 40) << "the saved procedure's result";
    ASSERT_EQ(sink_.calls.size(), c.fires ? 1u : 0u);
    if (c.fires) {
      EXPECT_EQ(sink_.calls[0].member, 1);
      // The event's arguments are the record's address, the wParam of 200 that was sent, and then
      // the message number.
      EXPECT_EQ(sink_.calls[0].values, (std::vector<LONG>{AddressOf(LowRecord()), 200, 78}));
      // Closing codes clear controlWindow before the event fires, so their sink sees Active 0; the
      // other firing codes see 1.
      EXPECT_EQ(activeSeen_, std::vector<LONG>{c.closes ? 0 : 1});
      EXPECT_EQ(g_log, (Log{"sink", "saved 78"})) << "passed on after the event";
    } else {
      EXPECT_EQ(g_log, Log{"saved 78"});
    }
    EXPECT_EQ(r_->controlWindow, c.closes ? 0u : window_);
  }
}

TEST_F(HookFiring, OtherMessagesFireNothing) {
  LowRecord()->code = -867;
  // Only WM_NOTIFY is looked at. A command, a user message and the number just above WM_NOTIFY
  // must all reach Saved without firing anything.
  for (UINT message : {WM_COMMAND, WM_USER, WM_NOTIFY + 1}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(SendMessageW(window_, message, 5, AddressOf(LowRecord())), 40);
  }
  EXPECT_TRUE(sink_.calls.empty());
}

TEST_F(HookFiring, NothingFiresOnceTheHookIsRemoved) {
  // Remove leaves hooked false, so TearDown does not remove the hook a second time.
  ControlHook::Remove(r_);
  EXPECT_EQ(Notify(-867), 40);
  EXPECT_TRUE(sink_.calls.empty());
}

TEST_F(HookFiring, ASinkThatDiscardsStillLetsTheNotificationPassOn) {
  sink_.during = [this](TestSink&, DISPPARAMS*) {
    g_log.push_back("sink");
    EXPECT_EQ(face_->Discard(), S_OK);
  };
  // Discard runs inside the event. The expected log shows its cancel (6403) reached Saved
  // directly, and the notification itself still went on to Saved afterwards.
  EXPECT_EQ(Notify(-864), 40);
  // The cancel reached the window unhooked, then the notification was passed on.
  EXPECT_EQ(g_log, (Log{"sink", "saved 6403", "saved 78"}));
  EXPECT_FALSE(r_->hooked);
  // The window's dialog procedure slot holds Saved again.
  EXPECT_EQ(GetWindowLongPtrW(window_, DWL_DLGPROC), reinterpret_cast<LONG_PTR>(&Saved));
}

TEST_F(HookFiring, ASinkThatReleasesTheLastReferenceStillLetsTheNotificationPassOn) {
  sink_.during = [this](TestSink&, DISPPARAMS*) {
    g_log.push_back("sink");
    // This drops the test's last reference while the hook is still delivering. The expected log
    // shows the recorder lasted until the hook had passed the notification on.
    point_->Release();
    point_ = nullptr;
    face_->Release();
    face_ = nullptr;
  };
  EXPECT_EQ(Notify(-862), 40);
  // The recorder went after the walk, cancelling its control unhooked.
  EXPECT_EQ(g_log, (Log{"sink", "saved 6403", "saved 78"}));
  EXPECT_EQ(sink_.refs, 1u) << "the recorder went after the walk and released its sink";
  EXPECT_EQ(GetWindowLongPtrW(window_, DWL_DLGPROC), reinterpret_cast<LONG_PTR>(&Saved));
  // A fresh recorder for the fixture's teardown.
  IquibVoiceRec* fresh = nullptr;
  // TearDown uses r_ and releases face_, so both must point at a live recorder again.
  ASSERT_EQ(CreateRecorderInstance(nullptr, IID_IquibVoiceRec, reinterpret_cast<void**>(&fresh)), S_OK);
  face_ = fresh;
  r_ = Recorder::FromDual(fresh);
}

}  // namespace
