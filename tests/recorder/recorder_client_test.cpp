// The recorder object as a client drives it: loaded through the platform
// loader, called through IquibVoiceRec, observed through the stand-ins' logs.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "automation/contract.h"
#include "nothing_left_alive.h"
#include "platform/automation.h"
#include "platform/sound.h"
#include "platform/voicectl.h"
#include "platform/windowing.h"
#include "quib_test_support.h"
#include "quibtest/voicectl.h"
#include "quibtest/windows.h"
#include "wave_files.h"

using quibtest::LoadedLibrary;
using quibtest::Ref;
using quibtest::ReceivedMessage;
using quibtest::WindowCall;

namespace {

// A handle that no window ever had (a parent of 0 makes a top-level control).
constexpr LONG kNotAWindow = 0x7FFFFFF1;

using quibtest::Bstr;

// The control's own dialog procedure, as a control fresh from the platform holds it.
LONG_PTR ControlProcedure() {
  // Computed once. It makes a throwaway parent and control and reads the control's dialog
  // procedure before any hook touches it. This is the value a control must hold again once the
  // hook is taken off.
  static LONG_PTR value = [] {
    HWND parent = CreateWindowWithProc(nullptr, 0, 0, 0, 10, 10, 0, 0);
    VoiceRecorderSpec record{};
    record.size = sizeof record;
    record.parent = parent;
    HWND control = VoiceRecorder_Create(&record);
    LONG_PTR proc = GetWindowLongPtrW(control, DWL_DLGPROC);
    DestroyWindow(parent);
    return proc;
  }();
  return value;
}

// Keeps, in their logged order, only the window calls made on one window.
std::vector<WindowCall> CallsFor(HWND window) {
  std::vector<WindowCall> calls;
  for (const WindowCall& c : quibtest::WindowCalls())
    if (c.window == window) calls.push_back(c);
  return calls;
}

// The position of the first call matching, or -1.
long IndexOf(const std::vector<WindowCall>& calls, std::function<bool(const WindowCall&)> match) {
  // Returns the first match, so a test can compare the positions of two calls to check their
  // order.
  for (std::size_t i = 0; i < calls.size(); ++i)
    if (match(calls[i])) return static_cast<long>(i);
  return -1;
}

// Matches a SetSlot call that writes the given value into the window's DWL_DLGPROC slot. It is
// used to find where a hook was put on, or a procedure put back.
auto IsSlotSet(HWND window, LONG_PTR value) {
  return [=](const WindowCall& c) {
    return c.kind == WindowCall::SetSlot && c.window == window && c.argument == DWL_DLGPROC && c.value == value;
  };
}

class RecorderClient : public quibtest::NothingLeftAlive {
 protected:
  void SetUp() override {
    ASSERT_NE(library_.getClassObject, nullptr);
    ASSERT_EQ(library_.CreateInstance(CLSID_quibVoiceRec, IID_IquibVoiceRec, recorder_.put_void()), S_OK);
    parent_ = CreateWindowWithProc(nullptr, WS_VISIBLE, 0, 0, 240, 320, 0, 0);
    ASSERT_NE(parent_, 0u);
    // Fixed tone on a driven clock, so recording lengths depend only on how far a test advances
    // the clock.
    quibtest::SetVoiceSourceTone(440);  // a generated source on a driven clock: exact lengths
    quibtest::DriveVoiceClock();
    quibtest::ClearVoiceNotifications();
    quibtest::ClearCreationRecords();
    quibtest::ClearMessageBoxes();
    quibtest::ClearPlayedSounds();
    // The logs are cleared after the parent is created, so its creation leaves no window calls
    // behind.
    quibtest::ClearWindowLogs();
    // Deletes any recording left over, so file checks see only this test's output.
    std::remove(file_.c_str());
  }
  void TearDown() override {
    // The recorder is released first, so any live control it holds ends while the parent still
    // exists.
    recorder_.reset();
    DestroyWindow(parent_);
    std::remove(file_.c_str());
    NothingLeftAlive::TearDown();
  }

  // Init with a good parent; the new control's window.
  HWND InitControl(LONG style = 0) {
    Bstr name(file_);
    EXPECT_EQ(recorder_->Init(name.get(), static_cast<LONG>(parent_), style), S_OK);
    // The newest creation record's result is the control this Init made. It is 0 when nothing was
    // created.
    return quibtest::CreationRecords().empty() ? 0 : quibtest::CreationRecords().back().result;
  }
  LONG Active() {
    // Starts at -5 so that a get_Active call that writes nothing shows up as a mismatch.
    LONG value = -5;
    EXPECT_EQ(recorder_->get_Active(&value), S_OK);
    return value;
  }

  LoadedLibrary library_;
  Ref<IquibVoiceRec> recorder_;
  HWND parent_ = 0;
  std::string file_ = quibtest::TempPath("note.wav");
};

// A member's name for the trace, and a call to it with the arguments used for every run.
struct Member {
  const char* name;
  std::function<HRESULT(IquibVoiceRec*)> call;
};

// The members that act on a live control, built once and shared by the tests.
const std::vector<Member>& ControlMembers() {
  static const std::vector<Member> members = {
      {"Record", [](IquibVoiceRec* r) { return r->Record(nullptr); }},
      {"Play", [](IquibVoiceRec* r) { return r->Play(); }},
      {"Stop", [](IquibVoiceRec* r) { return r->Stop(); }},
      {"Save", [](IquibVoiceRec* r) { return r->Save(); }},
      {"Discard", [](IquibVoiceRec* r) { return r->Discard(); }},
      {"Show", [](IquibVoiceRec* r) { return r->Show(); }},
      {"Hide", [](IquibVoiceRec* r) { return r->Hide(); }},
  };
  return members;
}

TEST_F(RecorderClient, WithoutAControlMembersReportFalseAndSendNothing) {
  for (const Member& m : ControlMembers()) {
    SCOPED_TRACE(m.name);
    EXPECT_EQ(m.call(recorder_.get()), S_FALSE);
  }
  LONG hwnd = 12345;
  EXPECT_EQ(recorder_->get_HWnd(&hwnd), S_FALSE);
  EXPECT_EQ(hwnd, 12345);  // left unwritten
  EXPECT_EQ(Active(), 0);
  // Without a control, none of these calls creates or touches any window.
  EXPECT_TRUE(quibtest::WindowCalls().empty());
  EXPECT_TRUE(quibtest::CreationRecords().empty());
}

TEST_F(RecorderClient, PropertiesWithoutAnOutPointerReportAPointerError) {
  EXPECT_EQ(recorder_->get_HWnd(nullptr), E_POINTER);
  EXPECT_EQ(recorder_->get_Active(nullptr), E_POINTER);
  InitControl();
  EXPECT_EQ(recorder_->get_HWnd(nullptr), E_POINTER);
  EXPECT_EQ(recorder_->get_Active(nullptr), E_POINTER);
}

TEST_F(RecorderClient, PlayFileWorksBeforeAnyInitAndIgnoresASoundThatCannotPlay) {
  std::string sound = quibtest::TempPath("chime.wav");
  quibtest::WriteBytes(sound, quibtest::WaveBytes({1, 1, 8000, 16, 4000}));
  Bstr name(sound);
  EXPECT_EQ(recorder_->PlayFile(name.get()), S_OK);
  auto played = quibtest::PlayedSounds();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].path, quibtest::Wide(sound));
  EXPECT_EQ(played[0].flags, 0x20001u);
  EXPECT_EQ(played[0].durationMs, 500u);

  Bstr missing(quibtest::TempPath("missing.wav"));
  // A missing file and a null name both still return S_OK, but neither adds a played sound.
  EXPECT_EQ(recorder_->PlayFile(missing.get()), S_OK);
  EXPECT_EQ(recorder_->PlayFile(nullptr), S_OK);
  EXPECT_EQ(quibtest::PlayedSounds().size(), 1u);
  // PlayFile never creates a control, so Active stays 0.
  EXPECT_EQ(Active(), 0);
  std::remove(sound.c_str());
}

TEST_F(RecorderClient, InitPassesTheCreationRecordByteForByte) {
  Bstr name(file_);
  // An arbitrary style bit pattern, used to check it is copied into the record unchanged.
  ASSERT_EQ(recorder_->Init(name.get(), static_cast<LONG>(parent_), 0x00A5C3), S_OK);
  ASSERT_EQ(quibtest::CreationRecords().size(), 1u);
  std::vector<unsigned char> bytes = quibtest::CreationRecords()[0].bytes;
  ASSERT_EQ(bytes.size(), sizeof(VoiceRecorderSpec));
  // Builds the expected record in little-endian order, four bytes per field: size, style, 50, 160,
  // parent, 0. The file name pointer follows, taking four bytes, or eight on a 64-bit build.
  std::vector<unsigned char> expected;
  auto put = [&](std::uint32_t v) { quibtest::PutLe(expected, v, 4); };
  put(sizeof(VoiceRecorderSpec));  // 16-bit size, then zero
  put(0x00A5C3);
  put(50);
  put(160);
  put(parent_);
  put(0);
  auto pointer = reinterpret_cast<std::uintptr_t>(name.get());
  quibtest::PutLe(expected, static_cast<std::uint32_t>(pointer), 4);
  // On a 64-bit build the high half of the pointer follows the low half.
  if (sizeof(void*) == 8) quibtest::PutLe(expected, static_cast<std::uint32_t>(static_cast<std::uint64_t>(pointer) >> 32), 4);
#if UINTPTR_MAX == 0xFFFFFFFFu
  ASSERT_EQ(bytes.size(), 28u);
#endif
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(bytes[0], sizeof(VoiceRecorderSpec));
  EXPECT_EQ(bytes[1], 0);
}

TEST_F(RecorderClient, InitWithANullFileNamePassesANullPointer) {
  ASSERT_EQ(recorder_->Init(nullptr, static_cast<LONG>(parent_), 0), S_OK);
  std::vector<unsigned char> bytes = quibtest::CreationRecords().at(0).bytes;
  // Six four-byte fields fill bytes 0 to 23, so bytes 24 onward hold the name pointer. For a null
  // name every one of them is zero.
  for (std::size_t i = 24; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0) << i;
  // The control itself also records that it has no file name.
  EXPECT_FALSE(quibtest::VoiceControlStateOf(quibtest::CreationRecords()[0].result).hasFileName);
}

TEST_F(RecorderClient, InitHooksTheControlThenHidesAndUpdatesIt) {
  // The control must end up hidden whether or not the style asks for it to be visible.
  for (LONG style : {0, static_cast<LONG>(WS_VISIBLE)}) {
    SCOPED_TRACE(style);
    quibtest::ClearWindowLogs();
    HWND control = InitControl(style);
    ASSERT_NE(control, 0u);
    std::vector<WindowCall> calls = CallsFor(control);
    long hooked = IndexOf(calls, [](const WindowCall& c) {
      return c.kind == WindowCall::SetSlot && c.argument == DWL_DLGPROC;
    });
    long hidden = IndexOf(calls, [](const WindowCall& c) { return c.kind == WindowCall::Show && c.argument == SW_HIDE; });
    long updated = IndexOf(calls, [](const WindowCall& c) { return c.kind == WindowCall::Update; });
    ASSERT_GE(hooked, 0);
    // The hook goes on before the control is hidden, and the hide comes before the update.
    EXPECT_LT(hooked, hidden);
    EXPECT_LT(hidden, updated);
    // Both the value written and the value now in the slot differ from the control's own
    // procedure, so the hook is in place.
    EXPECT_NE(calls[static_cast<std::size_t>(hooked)].value, ControlProcedure());
    EXPECT_NE(GetWindowLongPtrW(control, DWL_DLGPROC), ControlProcedure());
    EXPECT_FALSE(IsWindowVisible(control));

    EXPECT_EQ(Active(), 1);
    LONG hwnd = 0;
    EXPECT_EQ(recorder_->get_HWnd(&hwnd), S_OK);
    EXPECT_EQ(static_cast<HWND>(hwnd), control);
  }
}

TEST_F(RecorderClient, AFailedInitShowsExactlyOneMessageBox) {
  // A handle that was a real window but has since been destroyed.
  HWND gone = CreateWindowWithProc(nullptr, 0, 0, 0, 1, 1, 0, 0);
  DestroyWindow(gone);
  for (LONG parent : {kNotAWindow, static_cast<LONG>(gone)}) {
    SCOPED_TRACE(parent);
    quibtest::ClearMessageBoxes();
    quibtest::ClearWindowLogs();
    Bstr name(file_);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(recorder_->Init(name.get(), static_cast<LONG>(parent), 0), S_FALSE);
    std::string written = ::testing::internal::GetCapturedStderr();
    auto boxes = quibtest::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, 0u);
    EXPECT_EQ(boxes[0].text, u"Could not initialize voice control!");
    EXPECT_EQ(boxes[0].caption, u"quibVoice");
    EXPECT_EQ(boxes[0].style, 0x30u);
    EXPECT_NE(written.find("Could not initialize voice control!"), std::string::npos);
    EXPECT_EQ(Active(), 0);
    EXPECT_TRUE(quibtest::WindowCalls().empty());  // nothing hooked, nothing sent
  }
}

TEST_F(RecorderClient, EachMemberSendsItsMessage) {
  struct Case {
    const char* name;
    std::function<HRESULT(IquibVoiceRec*)> call;
    UINT message;
    WPARAM wParam;
    bool firstChild;  // lParam is the control's first child window
  };
  const Case cases[] = {
      {"Play", [](IquibVoiceRec* r) { return r->Play(); }, 6401, 0, false},
      {"Stop", [](IquibVoiceRec* r) { return r->Stop(); }, 6402, 0, false},
      {"Discard", [](IquibVoiceRec* r) { return r->Discard(); }, 6403, 0, false},
      {"Save", [](IquibVoiceRec* r) { return r->Save(); }, 6404, 0, false},
      {"Record", [](IquibVoiceRec* r) { return r->Record(nullptr); }, WM_COMMAND, 202, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND control = InitControl();
    quibtest::ClearWindowLogs();
    EXPECT_EQ(c.call(recorder_.get()), S_OK);
    auto received = quibtest::ReceivedMessages(control);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received[0].message, c.message);
    EXPECT_EQ(received[0].wParam, c.wParam);
    // Record sends WM_COMMAND with wParam 202 and the control's first child as lParam. Each other
    // member sends its own message number with both parameters 0.
    LPARAM lParam = c.firstChild ? static_cast<LPARAM>(GetWindow(control, GW_CHILD)) : 0;
    EXPECT_EQ(received[0].lParam, lParam);
    if (c.firstChild) {
      EXPECT_NE(lParam, 0);
    }
    // Ends the control, so the next pass's Init starts without one.
    recorder_->Discard();
  }
}

TEST_F(RecorderClient, RecordSendsTheCommandWhateverTheFileName) {
  HWND control = InitControl();
  const LPARAM firstChild = static_cast<LPARAM>(GetWindow(control, GW_CHILD));
  Bstr empty("");
  Bstr other("elsewhere.wav");
  // A null, an empty and a different name all produce the same single command, so Record's
  // argument does not change what it sends.
  for (BSTR name : {static_cast<BSTR>(nullptr), empty.get(), other.get()}) {
    quibtest::ClearWindowLogs();
    EXPECT_EQ(recorder_->Record(name), S_OK);
    std::vector<ReceivedMessage> commands;
    for (const ReceivedMessage& m : quibtest::ReceivedMessages(control))
      if (m.message == WM_COMMAND) commands.push_back(m);
    EXPECT_EQ(commands, (std::vector<ReceivedMessage>{{WM_COMMAND, 202, firstChild}}));
    // Stops the recording before the next name is tried.
    recorder_->Stop();
  }
}

TEST_F(RecorderClient, ShowAndHideShowTheControlAndUpdateIt) {
  HWND control = InitControl();
  quibtest::ClearWindowLogs();
  EXPECT_EQ(recorder_->Show(), S_OK);
  EXPECT_TRUE(IsWindowVisible(control));
  EXPECT_EQ(recorder_->Hide(), S_OK);
  EXPECT_FALSE(IsWindowVisible(control));
  // Keeps only Show and Update calls, each as its kind paired with its argument, so the order
  // check ignores other traffic.
  std::vector<std::pair<WindowCall::Kind, int>> seen;
  for (const WindowCall& c : CallsFor(control))
    if (c.kind == WindowCall::Show || c.kind == WindowCall::Update) seen.push_back({c.kind, c.argument});
  std::vector<std::pair<WindowCall::Kind, int>> expected = {
      {WindowCall::Show, SW_SHOW}, {WindowCall::Update, 0}, {WindowCall::Show, SW_HIDE}, {WindowCall::Update, 0}};
  EXPECT_EQ(seen, expected);
}

TEST_F(RecorderClient, SaveForgetsTheControl) {
  HWND control = InitControl();
  quibtest::ClearWindowLogs();
  EXPECT_EQ(recorder_->Save(), S_OK);
  EXPECT_EQ(Active(), 0);
  LONG hwnd = 77;
  EXPECT_EQ(recorder_->get_HWnd(&hwnd), S_FALSE);
  EXPECT_EQ(hwnd, 77);
  EXPECT_EQ(recorder_->Play(), S_FALSE);
  // The hook was not removed: no slot was set back before the control saved.
  EXPECT_EQ(IndexOf(quibtest::WindowCalls(), [](const WindowCall& c) { return c.kind == WindowCall::SetSlot; }), -1);
  // The control window no longer exists once Save returns.
  EXPECT_FALSE(IsWindow(control));
  // Save left a canonical wave file at the name given to Init.
  EXPECT_TRUE(quibtest::ReadWaveLayout(quibtest::ReadBytes(file_)).canonical);
}

TEST_F(RecorderClient, AfterSaveTheNextInitEndsTheOldHookAndHooksItsControl) {
  HWND old = InitControl();
  // The hook read off the first control; the next control must receive the same procedure.
  LONG_PTR hook = GetWindowLongPtrW(old, DWL_DLGPROC);
  recorder_->Save();
  quibtest::ClearWindowLogs();
  HWND next = InitControl();
  std::vector<WindowCall> calls = quibtest::WindowCalls();
  long restored = IndexOf(calls, IsSlotSet(old, ControlProcedure()));  // into the window it came from
  // The old window gets its own procedure back before the new control is hooked.
  long hooked = IndexOf(calls, IsSlotSet(next, hook));
  ASSERT_GE(restored, 0);
  EXPECT_LT(restored, hooked);
  EXPECT_EQ(GetWindowLongPtrW(next, DWL_DLGPROC), hook);

  // The new control's closing notification reaches the recorder.
  SendMessageW(next, VRM_CANCEL, 0, 0);
  EXPECT_EQ(Active(), 0);
}

TEST_F(RecorderClient, AControlThatClosesByItselfIsForgotten) {
  for (UINT message : {VRM_CANCEL, VRM_OK}) {
    SCOPED_TRACE(message);
    HWND control = InitControl();
    EXPECT_EQ(Active(), 1);
    SendMessageW(control, message, 0, 0);  // as if the user pressed its button
    EXPECT_EQ(Active(), 0);
    LONG hwnd = 0;
    EXPECT_EQ(recorder_->get_HWnd(&hwnd), S_FALSE);
    // With the control forgotten, members that need one report S_FALSE.
    EXPECT_EQ(recorder_->Stop(), S_FALSE);
  }
}

TEST_F(RecorderClient, TheHookedControlSwallowsActivation) {
  HWND control = InitControl();
  // The hooked control answers WM_ACTIVATE with 1.
  EXPECT_EQ(SendMessageW(control, WM_ACTIVATE, 1, 0), 1);
  // Ends the control before teardown.
  recorder_->Discard();
}

// Watches the control window's own procedure for the cancel message and
// notes what a client would find at that moment.
struct CancelWatch {
  // Static so the plain function Proc can reach them. Watch resets seen, but the other values keep
  // the last cancel's readings.
  static inline WNDPROC original = nullptr;
  static inline LoadedLibrary* library = nullptr;
  static inline int seen = 0;
  static inline HRESULT canUnload = E_FAIL;
  static inline LONG_PTR slotAtCancel = 0;
  static inline std::size_t createdAtCancel = 0;
  static void Watch(HWND control, LoadedLibrary* client) {
    library = client;
    seen = 0;
    // Keeps the previous window procedure so Proc can pass every message on to it.
    original = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(control, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc)));
  }
  static LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == VRM_CANCEL) {
      ++seen;
      // Whether the library would allow unloading at the moment of the cancel.
      canUnload = library->canUnloadNow();
      // If this equals the control's own procedure, the hook had already been taken off when the
      // cancel arrived.
      slotAtCancel = GetWindowLongPtrW(window, DWL_DLGPROC);
      // The creation count at the cancel, so the "Init again" case can check that its new control
      // was created after the old one was cancelled.
      createdAtCancel = quibtest::CreationRecords().size();
    }
    return CallWindowProcW(original, window, message, wParam, lParam);
  }
};

// Every way a live control ends: the hook is off the control before the
// cancel reaches it (so nothing it reports in answer fires an event), and the
// control is gone afterwards.
TEST_F(RecorderClient, EveryWayALiveControlEndsRemovesTheHookBeforeTheCancel) {
  struct Case {
    const char* name;
    std::function<void()> end;    // ends the live control
    std::function<void()> after;  // what else the client sees afterwards
    HRESULT canUnloadAtCancel;
  };
  HWND next = 0;
  const Case cases[] = {
      {"Discard", [&] { EXPECT_EQ(recorder_->Discard(), S_OK); },
       [&] {
         EXPECT_EQ(Active(), 0);
         EXPECT_EQ(recorder_->Discard(), S_FALSE);
       },
       S_FALSE},
      {"Init again", [&] { next = InitControl(); },
       [&] {
         EXPECT_EQ(CancelWatch::createdAtCancel + 1, quibtest::CreationRecords().size()) << "the next came after";
         LONG hwnd = 0;
         EXPECT_EQ(recorder_->get_HWnd(&hwnd), S_OK);
         EXPECT_EQ(static_cast<HWND>(hwnd), next);
         EXPECT_NE(GetWindowLongPtrW(next, DWL_DLGPROC), ControlProcedure()) << "the next control is hooked";
       },
       S_FALSE},
      {"a failing Init",
       [&] {
         ::testing::internal::CaptureStderr();
         EXPECT_EQ(recorder_->Init(nullptr, kNotAWindow, 0), S_FALSE);
         ::testing::internal::GetCapturedStderr();
       },
       [&] {
         EXPECT_EQ(quibtest::MessageBoxes().size(), 1u);
         EXPECT_EQ(Active(), 0);
       },
       S_FALSE},
      {"the last Release", [&] { recorder_.reset(); }, [] {}, S_OK},  // the lock count was lowered first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes a new recorder if an earlier case released the last one.
    if (!recorder_.get()) {
      ASSERT_EQ(library_.CreateInstance(CLSID_quibVoiceRec, IID_IquibVoiceRec, recorder_.put_void()), S_OK);
    }
    // Ends any control left from the previous case, so Init starts with none.
    recorder_->Discard();
    quibtest::ClearMessageBoxes();
    HWND control = InitControl();
    ASSERT_NE(control, 0u);
    // The watch goes on after Init has hooked the control, so it sees the cancel first.
    CancelWatch::Watch(control, &library_);
    c.end();
    EXPECT_EQ(CancelWatch::seen, 1);
    EXPECT_EQ(CancelWatch::slotAtCancel, ControlProcedure()) << "the hook was still in place";
    // The library can unload at the cancel only in the last-Release case; in the other cases the
    // recorder is still alive.
    EXPECT_EQ(CancelWatch::canUnload, c.canUnloadAtCancel);
    EXPECT_FALSE(IsWindow(control));
    c.after();
  }
}

TEST_F(RecorderClient, ActiveAndHWndFollowTheStates) {
  struct Step {
    const char* name;
    std::function<void()> act;
    LONG active;
  };
  HWND current = 0;
  const Step steps[] = {
      {"new", [] {}, 0},
      {"Init", [&] { current = InitControl(); }, 1},
      {"Show", [&] { recorder_->Show(); }, 1},
      {"Record", [&] { recorder_->Record(nullptr); }, 1},
      {"Stop", [&] { recorder_->Stop(); }, 1},
      {"Play", [&] { recorder_->Play(); }, 1},
      {"Hide", [&] { recorder_->Hide(); }, 1},
      {"PlayFile", [&] { recorder_->PlayFile(nullptr); }, 1},
      {"Save", [&] { recorder_->Save(); }, 0},
      {"Init again", [&] { current = InitControl(); }, 1},
      {"Discard", [&] { recorder_->Discard(); }, 0},
      {"Init once more", [&] { current = InitControl(); }, 1},
  };
  // Each step checks Active and get_HWnd together. While active, the handle is the current
  // control. Otherwise get_HWnd reports S_FALSE and leaves -1 untouched.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    EXPECT_EQ(Active(), s.active);
    LONG hwnd = -1;
    EXPECT_EQ(recorder_->get_HWnd(&hwnd), s.active ? S_OK : S_FALSE);
    EXPECT_EQ(hwnd, s.active ? static_cast<LONG>(current) : -1);
  }
}

TEST_F(RecorderClient, RecordsAPlayableWaveFile) {
  // Tone settings chosen to match the layout checked below: 8000 samples per second, 16 bits, one
  // channel.
  quibtest::SetVoiceSourceTone(440, 8000, 16, 1);
  Bstr name(file_);
  ASSERT_EQ(recorder_->Init(name.get(), static_cast<LONG>(parent_), 0), S_OK);
  LONG hwnd = 0;
  ASSERT_EQ(recorder_->get_HWnd(&hwnd), S_OK);
  EXPECT_EQ(recorder_->Show(), S_OK);
  EXPECT_TRUE(IsWindowVisible(static_cast<HWND>(hwnd)));
  EXPECT_EQ(recorder_->Record(name.get()), S_OK);
  // Advances the driven clock 1500 ms between Record and Stop; this alone sets the recording's
  // length.
  quibtest::AdvanceVoiceClock(1500);
  EXPECT_EQ(recorder_->Stop(), S_OK);
  EXPECT_EQ(recorder_->Save(), S_OK);
  EXPECT_EQ(Active(), 0);

  quibtest::WaveLayout layout = quibtest::ReadWaveLayout(quibtest::ReadBytes(file_));
  EXPECT_TRUE(layout.canonical);
  EXPECT_EQ(layout.formatTag, 1);
  EXPECT_EQ(layout.channels, 1);
  EXPECT_EQ(layout.samplesPerSec, 8000u);
  EXPECT_EQ(layout.avgBytesPerSec, 16000u);
  EXPECT_EQ(layout.blockAlign, 2);
  EXPECT_EQ(layout.bitsPerSample, 16);
  // 8000 samples per second times 2 bytes per mono sample gives 16000 bytes per second. Over 1.5 s
  // that is 24000 data bytes.
  EXPECT_EQ(layout.dataBytes, 24000u);

  // And the sound output plays it.
  EXPECT_EQ(recorder_->PlayFile(name.get()), S_OK);
  auto played = quibtest::PlayedSounds();
  ASSERT_FALSE(played.empty());
  EXPECT_EQ(played.back().path, quibtest::Wide(file_));
  // The 24000 bytes at 16000 per second play for 1500 ms.
  EXPECT_EQ(played.back().durationMs, 1500u);

  std::vector<INT> codes;
  for (const auto& n : quibtest::VoiceNotifications()) codes.push_back(n.code);
  // The control reported exactly these three notifications, in this order, over the whole
  // recording.
  std::vector<INT> expected = {VRN_RECORD_START, VRN_RECORD_STOP, VRN_OK};
  EXPECT_EQ(codes, expected);
}

}  // namespace
