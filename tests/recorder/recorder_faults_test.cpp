// The recorder when the platform refuses: the voice control or its window
// cannot be created (Init), the sound device cannot open (Record). Loaded
// through the platform loader and driven as a client drives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "automation/contract.h"
#include "nothing_left_alive.h"
#include "platform/automation.h"
#include "platform/voicectl.h"
#include "platform/windowing.h"
#include "quib_test_support.h"
#include "quibcore/audio.h"
#include "quibtest/faults.h"
#include "quibtest/voicectl.h"
#include "quibtest/windows.h"
#include "wave_files.h"

using quibtest::Bstr;
using quibtest::Ref;
using quibtest::Service;

namespace {

class RecorderFaults : public quibtest::NothingLeftAlive {
 protected:
  void SetUp() override {
    ASSERT_NE(library_.getClassObject, nullptr);
    WatchModuleLocks(library_);
    ASSERT_EQ(library_.CreateInstance(CLSID_quibVoiceRec, IID_IquibVoiceRec, recorder_.put_void()), S_OK);
    parent_ = CreateWindowWithProc(nullptr, WS_VISIBLE, 0, 0, 240, 320, 0, 0);
    ASSERT_NE(parent_, 0u);
    quibtest::ClearVoiceNotifications();
    quibtest::ClearMessageBoxes();
  }
  void TearDown() override {
    recorder_.reset();
    DestroyWindow(parent_);
    quibtest::ResetVoiceSource();
    quibtest::UseRealVoiceClock();
    NothingLeftAlive::TearDown();
  }

  HRESULT Init() {
    Bstr name(quibtest::TempPath("faults_note.wav"));
    ::testing::internal::CaptureStderr();  // the message box is echoed there
    HRESULT hr = recorder_->Init(name.get(), static_cast<LONG>(parent_), 0);
    ::testing::internal::GetCapturedStderr();
    return hr;
  }
  LONG Active() {
    LONG value = -1;
    EXPECT_EQ(recorder_->get_Active(&value), S_OK);
    return value;
  }

  quibtest::LoadedLibrary library_;
  Ref<IquibVoiceRec> recorder_;
  HWND parent_ = 0;
};

// A control that cannot be made, for either reason, is Init's one failure:
// S_FALSE, one message box, no control; the next Init works.
TEST_F(RecorderFaults, InitWhoseControlIsRefusedShowsTheMessageBoxAndLeavesNoControl) {
  for (Service refused : {Service::CreateVoiceControl, Service::CreateWindow}) {
    SCOPED_TRACE(quibtest::ServiceName(refused));
    quibtest::ClearMessageBoxes();
    std::size_t controls = quibtest::LiveVoiceControls();
    {
      quibtest::ScopedFault fault(refused, 1, true);
      EXPECT_EQ(Init(), S_FALSE);
      EXPECT_GT(quibtest::FailedCalls(refused), 0u);
    }
    std::vector<quibtest::MessageBoxShown> boxes = quibtest::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Could not initialize voice control!");
    EXPECT_EQ(Active(), 0);
    EXPECT_EQ(quibtest::LiveVoiceControls(), controls);
    LONG hwnd = 7;
    EXPECT_EQ(recorder_->get_HWnd(&hwnd), S_FALSE);
    EXPECT_EQ(recorder_->Record(nullptr), S_FALSE) << "members without a control report S_FALSE";

    EXPECT_EQ(Init(), S_OK) << "once the platform agrees again";
    EXPECT_EQ(Active(), 1);
    EXPECT_EQ(recorder_->Discard(), S_OK);
  }
}

// Recording from a sound device that cannot open: the control reports the
// failure with its error notification and records nothing.
TEST_F(RecorderFaults, RecordOnADeviceThatCannotOpenGivesTheFailureNotification) {
  quibtest::ResetVoiceSource();  // the sound device's capture side
  ASSERT_EQ(Init(), S_OK);
  HWND control = quibtest::CreationRecords().back().result;
  quibtest::ClearVoiceNotifications();
  {
    quibtest::ScopedFault fault(Service::OpenSoundDevice, 1, true);
    Bstr name(quibtest::TempPath("faults_note.wav"));
    EXPECT_EQ(recorder_->Record(name.get()), S_OK);
    EXPECT_GT(quibtest::FailedCalls(Service::OpenSoundDevice), 0u);
  }
  std::vector<INT> codes;
  for (const quibtest::VoiceNotification& n : quibtest::VoiceNotifications())
    if (n.control == control) codes.push_back(n.code);
  EXPECT_EQ(codes, std::vector<INT>{VRN_ERROR});
  EXPECT_FALSE(quibtest::VoiceControlStateOf(control).recording);
  EXPECT_NE(quibcore::LastSoundError().text.find("cannot open"), std::string::npos)
      << quibcore::LastSoundError().text;
  EXPECT_EQ(recorder_->Discard(), S_OK);
}

}  // namespace
