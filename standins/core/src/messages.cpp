// Message queues and timers: one queue per thread, posted messages, messages
// sent from other threads, WM_QUIT, window and thread timers, and the wait that
// serves them and the descriptors of other services in one poll.
//
// Each queue has an eventfd: whoever adds work to a queue signals it, and only
// the owning thread takes work out. Work is always looked for before waiting
// and the eventfd is drained after waking, so no signal is lost.
//
// Sections: queues; sent messages; the wait; the pump; exports; timers; sources.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/windowing.h"
#include "quibcore/message_loop.h"
#include "window_owner.h"

namespace {

using Clock = std::chrono::steady_clock;

// ---- Queues -----------------------------------------------------------------

constexpr std::size_t kMostPosted = 10000;  // posted messages a queue holds at most

struct Queue;

struct SentMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  std::shared_ptr<Queue> sender;  // signalled when done
  LRESULT result = 0;
  bool done = false;
  bool delivered = false;
};

struct Timer {
  HWND window;
  UINT id;
  UINT interval;
  Clock::time_point due;
  TIMERPROC routine;
};

struct Source {
  int fd;
  short events;
  quibcore::MessageSourceReady ready;
  void* context;
};

struct Queue {
  DWORD thread = 0;
  int wake = -1;  // eventfd
  std::mutex lock;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  bool alive = true;
  UINT nextThreadTimer = 0x7FFF0000;  // ids SetTimer chooses for thread timers
  std::vector<Source> sources;       // touched by the owning thread only

  ~Queue() {
    if (wake >= 0) close(wake);
  }
  void Signal() const {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wake, &one, sizeof one);
  }
  void Drain() const {
    std::uint64_t count;
    [[maybe_unused]] ssize_t n = read(wake, &count, sizeof count);
  }
};

std::mutex g_queuesLock;
std::unordered_map<DWORD, std::shared_ptr<Queue>>& Queues() {
  static auto* queues = new std::unordered_map<DWORD, std::shared_ptr<Queue>>;  // outlives thread exits
  return *queues;
}

void FinishSent(const std::shared_ptr<SentMessage>& sent, LRESULT result, bool delivered);

// The calling thread's queue lives as long as the thread: when it ends, the
// queue refuses new work and every send still waiting on it fails.
struct QueueHolder {
  std::shared_ptr<Queue> queue;
  ~QueueHolder() {
    if (!queue) return;
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
      std::lock_guard<std::mutex> hold(g_queuesLock);
      Queues().erase(queue->thread);
    }
    {
      std::lock_guard<std::mutex> hold(queue->lock);
      queue->alive = false;
      pending.swap(queue->sent);
      queue->posted.clear();
      queue->timers.clear();
    }
    for (auto& sent : pending) FinishSent(sent, 0, false);
  }
};
thread_local QueueHolder t_queue;

Queue& CurrentQueue() {
  if (!t_queue.queue) {
    auto queue = std::make_shared<Queue>();
    queue->thread = GetCurrentThreadId();
    queue->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::lock_guard<std::mutex> hold(g_queuesLock);
    Queues()[queue->thread] = queue;
    t_queue.queue = std::move(queue);
  }
  return *t_queue.queue;
}

std::shared_ptr<Queue> QueueOf(DWORD thread) {
  std::lock_guard<std::mutex> hold(g_queuesLock);
  auto it = Queues().find(thread);
  return it == Queues().end() ? nullptr : it->second;
}

DWORD TickCount() {
  using namespace std::chrono;
  return static_cast<DWORD>(duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

BOOL Post(const std::shared_ptr<Queue>& queue, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> hold(queue->lock);
    if (!queue->alive) {
      SetLastError(ERROR_INVALID_THREAD_ID);
      return FALSE;
    }
    if (queue->posted.size() >= kMostPosted) {
      SetLastError(ERROR_NOT_ENOUGH_QUOTA);
      return FALSE;
    }
    queue->posted.push_back(MSG{window, message, wParam, lParam, TickCount(), {0, 0}});
  }
  queue->Signal();
  return TRUE;
}

// ---- Sent messages ------------------------------------------------------------

void FinishSent(const std::shared_ptr<SentMessage>& sent, LRESULT result, bool delivered) {
  {
    std::lock_guard<std::mutex> hold(sent->sender->lock);
    sent->result = result;
    sent->delivered = delivered;
    sent->done = true;
  }
  sent->sender->Signal();
}

// Runs every message other threads sent to this one; whether there was any.
bool HandleSent(Queue& queue) {
  bool any = false;
  for (;;) {
    std::shared_ptr<SentMessage> sent;
    {
      std::lock_guard<std::mutex> hold(queue.lock);
      if (queue.sent.empty()) return any;
      sent = std::move(queue.sent.front());
      queue.sent.pop_front();
    }
    any = true;
    LRESULT result = SendMessageW(sent->window, sent->message, sent->wParam, sent->lParam);
    FinishSent(sent, result, true);
  }
}

// ---- The wait -----------------------------------------------------------------

// Waits until the queue is signalled, a source is ready, or `until` passes
// (none: no limit); calls the ready sources. Spurious returns are harmless:
// callers look for work again.
void Wait(Queue& queue, std::optional<Clock::time_point> until) {
  std::vector<pollfd> fds;
  fds.push_back({queue.wake, POLLIN, 0});
  for (const Source& s : queue.sources) fds.push_back({s.fd, s.events, 0});
  int timeout = -1;
  if (until) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
    timeout = static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
  }
  int n = poll(fds.data(), fds.size(), timeout);
  if (n <= 0) return;
  if (fds[0].revents) queue.Drain();
  // A ready routine may add or remove sources: call them from a copy.
  std::vector<Source> ready;
  for (std::size_t i = 1; i < fds.size(); ++i)
    if (fds[i].revents) ready.push_back(queue.sources[i - 1]);
  for (const Source& s : ready) {
    bool still = std::any_of(queue.sources.begin(), queue.sources.end(), [&](const Source& o) { return o.fd == s.fd; });
    if (still) s.ready(s.context);
  }
}

// ---- The pump -----------------------------------------------------------------

bool Matches(const MSG& m, HWND window, UINT first, UINT last) {
  if (m.message == WM_QUIT) return true;
  if ((first || last) && (m.message < first || m.message > last)) return false;
  return window == 0 || quibcore::IsSelfOrDescendant(m.hwnd, window);
}

// The next message for the filter, if any: posted ones first, then the quit
// request, then a due timer. Called with the queue's lock held.
std::optional<MSG> Next(Queue& queue, HWND window, UINT first, UINT last, bool remove) {
  for (auto it = queue.posted.begin(); it != queue.posted.end(); ++it) {
    if (!Matches(*it, window, first, last)) continue;
    MSG m = *it;
    if (remove) queue.posted.erase(it);
    return m;
  }
  if (queue.quit) {
    if (remove) queue.quit = false;
    return MSG{0, WM_QUIT, static_cast<WPARAM>(queue.quitCode), 0, TickCount(), {0, 0}};
  }
  auto now = Clock::now();
  Timer* due = nullptr;
  for (Timer& t : queue.timers) {
    MSG probe{t.window, WM_TIMER, t.id, 0, 0, {0, 0}};
    if (t.due <= now && Matches(probe, window, first, last) && (!due || t.due < due->due)) due = &t;
  }
  if (!due) return std::nullopt;
  MSG m{due->window, WM_TIMER, due->id, static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(due->routine)),
        TickCount(), {0, 0}};
  if (remove) due->due = now + std::chrono::milliseconds(due->interval);
  return m;
}

std::optional<Clock::time_point> NextTimerDue(const Queue& queue) {
  std::optional<Clock::time_point> soonest;
  for (const Timer& t : queue.timers)
    if (!soonest || t.due < *soonest) soonest = t.due;
  return soonest;
}

Timer* FindTimer(Queue& queue, HWND window, UINT id) {
  for (Timer& t : queue.timers)
    if (t.window == window && t.id == id) return &t;
  return nullptr;
}

}  // namespace

// ---- Exports -----------------------------------------------------------------

DWORD GetCurrentThreadId() {
  thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

DWORD GetTickCount() { return TickCount(); }

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == 0) return PostThreadMessageW(GetCurrentThreadId(), message, wParam, lParam);
  DWORD owner = GetWindowThreadProcessId(window, nullptr);
  if (!owner) return FALSE;  // not a window: the last error is set
  return Post(QueueOf(owner), window, message, wParam, lParam);
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  if (threadId == GetCurrentThreadId()) CurrentQueue();
  return Post(QueueOf(threadId), 0, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  Queue& queue = CurrentQueue();
  {
    std::lock_guard<std::mutex> hold(queue.lock);
    queue.quit = true;
    queue.quitCode = exitCode;
  }
  queue.Signal();
}

BOOL PeekMessageW(MSG* message, HWND window, UINT first, UINT last, UINT flags) {
  if (!message) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Queue& queue = CurrentQueue();
  HandleSent(queue);
  if (!queue.sources.empty()) Wait(queue, Clock::now());  // let ready sources post what they have
  HandleSent(queue);
  std::lock_guard<std::mutex> hold(queue.lock);
  std::optional<MSG> m = Next(queue, window, first, last, (flags & PM_REMOVE) != 0);
  if (!m) return FALSE;
  *message = *m;
  return TRUE;
}

BOOL GetMessageW(MSG* message, HWND window, UINT first, UINT last) {
  if (!message) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  Queue& queue = CurrentQueue();
  for (;;) {
    HandleSent(queue);
    std::optional<Clock::time_point> timerDue;
    {
      std::lock_guard<std::mutex> hold(queue.lock);
      if (std::optional<MSG> m = Next(queue, window, first, last, true)) {
        *message = *m;
        return m->message == WM_QUIT ? 0 : 1;
      }
      timerDue = NextTimerDue(queue);
      if (!queue.sent.empty()) continue;
    }
    Wait(queue, timerDue);
  }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* message) {
  if (!message) return 0;
  if (message->message == WM_TIMER) {
    TIMERPROC routine = nullptr;
    Queue& queue = CurrentQueue();
    {
      std::lock_guard<std::mutex> hold(queue.lock);
      if (Timer* t = FindTimer(queue, message->hwnd, message->wParam)) routine = t->routine;
    }
    if (routine) {
      routine(message->hwnd, WM_TIMER, message->wParam, TickCount());
      return 0;
    }
  }
  if (message->hwnd == 0) return 0;  // a thread message has no procedure
  return SendMessageW(message->hwnd, message->message, message->wParam, message->lParam);
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE*, BOOL, DWORD milliseconds, DWORD) {
  if (count != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  Queue& queue = CurrentQueue();
  std::optional<Clock::time_point> deadline;
  if (milliseconds != INFINITE) deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    HandleSent(queue);
    std::optional<Clock::time_point> timerDue;
    {
      std::lock_guard<std::mutex> hold(queue.lock);
      timerDue = NextTimerDue(queue);
      if (!queue.posted.empty() || queue.quit || (timerDue && *timerDue <= Clock::now())) return WAIT_OBJECT_0;
      if (!queue.sent.empty()) continue;
    }
    if (deadline && Clock::now() >= *deadline) return WAIT_TIMEOUT;
    std::optional<Clock::time_point> until = deadline;
    if (timerDue && (!until || *timerDue < *until)) until = timerDue;
    Wait(queue, until);
  }
}

// ---- Timers -------------------------------------------------------------------

UINT SetTimer(HWND window, UINT id, UINT milliseconds, TIMERPROC routine) {
  if (window != 0) {
    DWORD owner = GetWindowThreadProcessId(window, nullptr);
    if (!owner) return 0;
    if (owner != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return 0;
    }
  } else if (!routine) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Queue& queue = CurrentQueue();
  UINT interval = std::max<UINT>(milliseconds, 1);
  {
    std::lock_guard<std::mutex> hold(queue.lock);
    if (window == 0) {
      do {
        id = ++queue.nextThreadTimer;
      } while (id == 0 || FindTimer(queue, 0, id));
    }
    auto due = Clock::now() + std::chrono::milliseconds(interval);
    if (Timer* t = FindTimer(queue, window, id)) {
      *t = Timer{window, id, interval, due, routine};
    } else {
      queue.timers.push_back(Timer{window, id, interval, due, routine});
    }
  }
  queue.Signal();  // a waiting loop must look at the new deadline
  return id ? id : 1;
}

BOOL KillTimer(HWND window, UINT id) {
  Queue& queue = CurrentQueue();
  std::lock_guard<std::mutex> hold(queue.lock);
  auto it = std::find_if(queue.timers.begin(), queue.timers.end(),
                         [&](const Timer& t) { return t.window == window && t.id == id; });
  if (it == queue.timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  queue.timers.erase(it);
  // A WM_TIMER of it already posted is not; timers are never queued ahead.
  return TRUE;
}

// ---- Sources ------------------------------------------------------------------

namespace quibcore {

BOOL AddMessageSource(int fd, short events, MessageSourceReady ready, void* context) {
  if (fd < 0 || !ready) return FALSE;
  Queue& queue = CurrentQueue();
  RemoveMessageSource(fd);
  queue.sources.push_back(Source{fd, events, ready, context});
  return TRUE;
}

void RemoveMessageSource(int fd) {
  Queue& queue = CurrentQueue();
  std::erase_if(queue.sources, [fd](const Source& s) { return s.fd == fd; });
}

void EnsureThreadQueue() { CurrentQueue(); }

LRESULT SendToOwner(DWORD owner, HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& ok) {
  std::shared_ptr<Queue> target = QueueOf(owner);
  Queue& self = CurrentQueue();
  auto sent = std::make_shared<SentMessage>(SentMessage{window, message, wParam, lParam, t_queue.queue});
  {
    if (!target) {
      ok = false;
      SetLastError(ERROR_INVALID_THREAD_ID);
      return 0;
    }
    std::lock_guard<std::mutex> hold(target->lock);
    if (!target->alive) {
      ok = false;
      SetLastError(ERROR_INVALID_THREAD_ID);
      return 0;
    }
    target->sent.push_back(sent);
  }
  target->Signal();
  // Wait for the answer, serving what other threads send to this one
  // meanwhile (the receiver may send back to us).
  for (;;) {
    HandleSent(self);
    {
      std::lock_guard<std::mutex> hold(self.lock);
      if (sent->done) break;
      if (!self.sent.empty()) continue;
    }
    Wait(self, std::nullopt);
  }
  ok = sent->delivered;
  if (!ok) SetLastError(ERROR_INVALID_THREAD_ID);
  return sent->result;
}

void ForgetWindowMessages(DWORD owner, HWND window) {
  std::shared_ptr<Queue> queue = QueueOf(owner);
  if (!queue) return;
  std::lock_guard<std::mutex> hold(queue->lock);
  std::erase_if(queue->timers, [window](const Timer& t) { return t.window == window; });
  std::erase_if(queue->posted, [window](const MSG& m) { return m.hwnd == window; });
}

}  // namespace quibcore
