// Message queues and timers: posting across threads, the pump's filters and
// WM_QUIT, window and thread timers, the timed wait, sends to a window of
// another thread, and descriptors of other services waking the loop.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/windowing.h"
#include "quibcore/message_loop.h"
#include "quibtest/windows.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One entry per message reaching Remember. t_seen is thread_local, so a procedure running on
// another thread logs there, and a test can tell which thread ran it.
struct Seen {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD thread;
};
thread_local std::vector<Seen> t_seen;

// Creation and destruction are left out of the log. The result is message + wParam, so a dispatch
// of WM_APP with wParam 3 returns WM_APP + 3.
LRESULT Remember(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE || message == WM_DESTROY) return 0;
  t_seen.push_back({message, wParam, lParam, GetCurrentThreadId()});
  return static_cast<LRESULT>(message + wParam);
}

HWND MakeWindow(WNDPROC proc = &Remember) { return CreateWindowWithProc(proc, 0, 0, 0, 10, 10, 0, 0); }

// Pumps until the queue is empty.
void PumpAll() {
  MSG m;
  while (PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

class Messages : public ::testing::Test {
 protected:
  // Leftovers from earlier tests are pumped before the log is cleared, so they cannot appear in
  // this test's log.
  void SetUp() override {
    PumpAll();
    t_seen.clear();
  }
  // Windows the test has already destroyed are skipped. The final pump drains whatever the
  // destroyed windows' threads still held.
  void TearDown() override {
    for (HWND w : made_)
      if (IsWindow(w)) DestroyWindow(w);
    PumpAll();
  }
  HWND Make(WNDPROC proc = &Remember) {
    HWND w = MakeWindow(proc);
    made_.push_back(w);
    return w;
  }
  std::vector<HWND> made_;
};

TEST_F(Messages, PostedFromAnotherThreadArriveInOrderAndRunOnTheOwner) {
  HWND w = Make();
  ASSERT_EQ(GetWindowThreadProcessId(w, nullptr), GetCurrentThreadId());
  // The poster is joined before any pumping, so all 100 messages are queued when the owner starts
  // taking them. Message i carries lParam -i, so the last one logged must be -99.
  std::thread poster([w] {
    for (WPARAM i = 0; i < 100; ++i) EXPECT_TRUE(PostMessageW(w, WM_APP, i, -static_cast<LPARAM>(i)));
  });
  poster.join();
  EXPECT_TRUE(t_seen.empty()) << "nothing runs before the owner pumps";
  MSG m;
  for (WPARAM i = 0; i < 100; ++i) {
    ASSERT_EQ(GetMessageW(&m, 0, 0, 0), 1);
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.wParam, i);
    EXPECT_EQ(DispatchMessageW(&m), static_cast<LRESULT>(WM_APP + i)) << "the procedure's result";
  }
  ASSERT_EQ(t_seen.size(), 100u);
  EXPECT_EQ(t_seen[99].lParam, -99);
  EXPECT_EQ(t_seen[0].thread, GetCurrentThreadId());
  EXPECT_FALSE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
}

TEST_F(Messages, PeekFiltersByWindowAndRangeAndCanLeaveTheMessage) {
  HWND a = Make(), b = Make();
  ASSERT_TRUE(PostMessageW(a, WM_APP + 1, 1, 0));
  ASSERT_TRUE(PostMessageW(b, WM_APP + 2, 2, 0));
  // The queue now holds a, b and the thread message, in posting order.
  ASSERT_TRUE(PostMessageW(0, WM_APP + 3, 3, 0));  // a thread message
  MSG m;
  // PM_NOREMOVE leaves b's message queued, so a second peek finds it again.
  ASSERT_TRUE(PeekMessageW(&m, b, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 2u);
  ASSERT_TRUE(PeekMessageW(&m, b, 0, 0, PM_NOREMOVE)) << "still there";
  // A range filter alone can take the thread message out ahead of the two window messages posted
  // before it.
  ASSERT_TRUE(PeekMessageW(&m, 0, WM_APP + 3, WM_APP + 3, PM_REMOVE));
  EXPECT_EQ(m.hwnd, 0u);
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&m, 0, WM_APP + 3, WM_APP + 3, PM_REMOVE));
  ASSERT_TRUE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, a) << "the remaining ones in posting order";
  ASSERT_TRUE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.hwnd, b);
  EXPECT_FALSE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));
  // A null MSG pointer makes PeekMessageW return false and GetMessageW return -1.
  EXPECT_FALSE(PeekMessageW(nullptr, 0, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetMessageW(nullptr, 0, 0, 0), -1);
}

TEST_F(Messages, QuitComesAfterThePostedMessagesWithItsCode) {
  HWND w = Make();
  PostMessageW(w, WM_APP, 0, 0);
  PostQuitMessage(42);
  PostMessageW(w, WM_APP, 1, 0);
  MSG m;
  int dispatched = 0;
  BOOL got;
  // WM_QUIT was posted between the two WM_APP messages, yet both are dispatched before GetMessageW
  // returns 0. The quit code arrives in wParam.
  while ((got = GetMessageW(&m, 0, 0, 0)) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
    ++dispatched;
  }
  EXPECT_EQ(got, 0);
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 42u);
  EXPECT_EQ(dispatched, 2);
  EXPECT_FALSE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) << "one quit request, taken once";
}

TEST_F(Messages, PostingFailsClearly) {
  MSG m;
  HWND gone = MakeWindow();
  // The message is queued before the window is destroyed, so the peek shows that destruction drops
  // it.
  PostMessageW(gone, WM_APP, 0, 0);
  ASSERT_TRUE(DestroyWindow(gone));
  EXPECT_FALSE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE)) << "a destroyed window's messages go with it";

  struct Case {
    const char* name;
    HWND window;
    DWORD error;
  } cases[] = {{"never a window", 0x7FFFFFF0u, ERROR_INVALID_WINDOW_HANDLE},
               {"destroyed", gone, ERROR_INVALID_WINDOW_HANDLE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(c.window, WM_APP, 0, 0));
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(0x7FFFFFF0u, WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));

  // A window whose thread has ended takes nothing more.
  HWND orphan = 0;
  // The window's creating thread has ended by the time it is used, so both posting and sending
  // report ERROR_INVALID_THREAD_ID.
  std::thread([&] { orphan = MakeWindow(); }).join();
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(orphan, WM_APP, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  SetLastError(0);
  EXPECT_EQ(SendMessageW(orphan, WM_APP, 0, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  DestroyWindow(orphan);

  // A full queue refuses instead of growing without bound.
  HWND w = Make();
  int posted = 0;
  while (PostMessageW(w, WM_APP, 0, 0) && posted < 20000) ++posted;
  EXPECT_EQ(posted, 10000);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
}

thread_local int t_ticks = 0;
// A thread timer's routine receives a null window and WM_TIMER.
void CountTick(HWND window, UINT message, UINT, DWORD) {
  EXPECT_EQ(window, 0u);
  EXPECT_EQ(message, WM_TIMER);
  ++t_ticks;
}

TEST_F(Messages, WindowTimersRepeatUntilKilled) {
  HWND w = Make();
  // A window timer keeps the caller's id, 7. Its ticks come back as WM_TIMER messages carrying
  // that id, and each is logged by Remember.
  ASSERT_EQ(SetTimer(w, 7, 5, nullptr), 7u);
  MSG m;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(GetMessageW(&m, 0, 0, 0), 1);
    EXPECT_EQ(m.message, WM_TIMER);
    EXPECT_EQ(m.hwnd, w);
    EXPECT_EQ(m.wParam, 7u);
    DispatchMessageW(&m);
  }
  EXPECT_EQ(t_seen.size(), 3u);
  EXPECT_TRUE(KillTimer(w, 7));
  EXPECT_FALSE(KillTimer(w, 7));
  // With the timer killed, 30 ms of waiting must bring no further tick.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 30, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_FALSE(PeekMessageW(&m, 0, 0, 0, PM_REMOVE));

  // Timers go with their window.
  HWND brief = MakeWindow();
  ASSERT_NE(SetTimer(brief, 1, 1, nullptr), 0u);
  DestroyWindow(brief);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT);
}

// The 2 ms timer supplies the three ticks. The 1000 ms one only shows that a second thread timer
// gets a different id.
TEST_F(Messages, ThreadTimersCallTheirRoutine) {
  t_ticks = 0;
  UINT id = SetTimer(0, 0, 2, &CountTick);
  ASSERT_NE(id, 0u);
  UINT other = SetTimer(0, 0, 1000, &CountTick);
  EXPECT_NE(other, id) << "SetTimer chooses a fresh id for thread timers";
  MSG m;
  while (t_ticks < 3) {
    ASSERT_EQ(GetMessageW(&m, 0, 0, 0), 1);
    EXPECT_EQ(m.hwnd, 0u);
    DispatchMessageW(&m);
  }
  EXPECT_TRUE(KillTimer(0, id));
  EXPECT_TRUE(KillTimer(0, other));
  EXPECT_EQ(SetTimer(0, 0, 5, nullptr), 0u) << "a thread timer needs a routine";
}

TEST_F(Messages, TheTimedWaitReturnsOnTimeoutOrOnAMessage) {
  auto start = Clock::now();
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 40, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_GE(Clock::now() - start, 40ms);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);

  HWND w = Make();
  DWORD self = GetCurrentThreadId();
  // The promise holds the poster back until the main thread is about to wait. The poster then
  // sleeps 20 ms, so the wait has to block and then wake.
  std::promise<void> waiting;
  std::thread poster([&] {
    waiting.get_future().wait();
    std::this_thread::sleep_for(20ms);
    PostMessageW(w, WM_APP, 5, 0);
    PostThreadMessageW(self, WM_APP, 6, 0);
  });
  waiting.set_value();
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  poster.join();
  // The first wait did not take the messages, so the second returns at once.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0)
      << "level-triggered: messages still waiting keep it signalled";
  PumpAll();
  // A count of 1 with a null handle array fails with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, nullptr, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A window on a thread of its own, pumping until told to quit.
struct PumpingThread {
  // made is declared before thread, so it exists when the thread starts.
  std::promise<HWND> made;
  std::thread thread;
  DWORD id = 0;
  HWND window = 0;
  // The constructor blocks until the new thread has made its window. id comes from that window, so
  // the destructor's WM_QUIT reaches the pumping thread.
  explicit PumpingThread(WNDPROC proc) {
    thread = std::thread([this, proc] {
      made.set_value(MakeWindow(proc));
      MSG m;
      while (GetMessageW(&m, 0, 0, 0) > 0) DispatchMessageW(&m);
      // The window is destroyed on its own thread after the pump ends.
      DestroyWindow(window);
    });
    window = made.get_future().get();
    id = GetWindowThreadProcessId(window, nullptr);
  }
  ~PumpingThread() {
    PostThreadMessageW(id, WM_QUIT, 0, 0);
    thread.join();
  }
};

HWND g_callBack = 0;  // a window of the sending thread
LRESULT SendBack(HWND, UINT message, WPARAM wParam, LPARAM) {
  // The reply is sent back to the sender's window while the sender is still inside its own send.
  // With wParam 3, Remember returns WM_APP + 1 + 3, and 1000 is added to that.
  if (message == WM_APP) return SendMessageW(g_callBack, WM_APP + 1, wParam, 0) + 1000;
  return 0;
}

TEST_F(Messages, ASendToAnotherThreadRunsThereAndMaySendBack) {
  g_callBack = Make();
  PumpingThread other(&SendBack);
  ASSERT_NE(other.id, GetCurrentThreadId());
  // The other thread answers by sending to our window while we wait: the
  // waiting sender serves it, so neither blocks.
  EXPECT_EQ(SendMessageW(other.window, WM_APP, 3, 0), static_cast<LRESULT>(WM_APP + 1 + 3 + 1000));
  ASSERT_EQ(t_seen.size(), 1u);
  EXPECT_EQ(t_seen[0].thread, GetCurrentThreadId()) << "our window's procedure ran on our thread";
  // The other window's log keeps the WM_APP it received, with wParam 3 and lParam 0.
  EXPECT_EQ(quibtest::ReceivedMessages(other.window).back(), (quibtest::ReceivedMessage{WM_APP, 3, 0}));
}

struct Pipe {
  int fds[2];
  // Both ends are closed on destruction, whether or not anything was watched or written.
  Pipe() { EXPECT_EQ(pipe(fds), 0); }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
};
HWND g_sourceWindow = 0;
// context points at the read end. Each wakeup reads one byte and posts it as wParam to
// g_sourceWindow.
void ReadAndPost(void* context) {
  char c;
  if (read(*static_cast<int*>(context), &c, 1) == 1) PostMessageW(g_sourceWindow, WM_APP, static_cast<WPARAM>(c), 0);
}

TEST_F(Messages, ADescriptorOfAnotherServiceWakesTheLoop) {
  g_sourceWindow = Make();
  Pipe pipe;
  // A negative descriptor is refused.
  EXPECT_FALSE(quibcore::AddMessageSource(-1, POLLIN, &ReadAndPost, nullptr));
  ASSERT_TRUE(quibcore::AddMessageSource(pipe.fds[0], POLLIN, &ReadAndPost, &pipe.fds[0]));
  std::thread writer([&] {
    // The delay is meant to let GetMessageW block before the byte arrives, so the wakeup comes
    // from the descriptor.
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(write(pipe.fds[1], "x", 1), 1);
  });
  MSG m;
  ASSERT_EQ(GetMessageW(&m, 0, 0, 0), 1);
  writer.join();
  EXPECT_EQ(m.message, static_cast<UINT>(WM_APP));
  EXPECT_EQ(m.wParam, static_cast<WPARAM>('x'));
  quibcore::RemoveMessageSource(pipe.fds[0]);
  // After removal the written byte stays unread in the pipe and must not wake the wait.
  EXPECT_EQ(write(pipe.fds[1], "y", 1), 1);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT), WAIT_TIMEOUT) << "no longer watched";
}

TEST_F(Messages, TheLogsStayBoundedInALongRun) {
  HWND w = Make();
  // Twenty thousand sends overflow both logs. They must stay within 4096 window calls and 1024
  // received messages per window.
  for (int i = 0; i < 20000; ++i) SendMessageW(w, WM_APP, 0, 0);
  EXPECT_LE(quibtest::WindowCalls().size(), 4096u);
  EXPECT_LE(quibtest::ReceivedMessages(w).size(), 1024u);
  EXPECT_EQ(quibtest::ReceivedMessages(w).back().message, static_cast<UINT>(WM_APP)) << "the latest are kept";
}

}  // namespace
