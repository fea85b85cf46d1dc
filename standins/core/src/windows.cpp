// Windows and messages: a table of windows under handles that only grow, each
// owned by the thread that made it; sends, called at once on the owner's
// thread or handed to its queue from another (messages.cpp); the dialog
// handling through the dialog-procedure slot; and the bounded logs that tests
// read.
//
// The table's lock is never held while a procedure runs: procedures may
// create, destroy and send to windows (their own included).
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/errors.h"
#include "platform/sync.h"
#include "platform/windowing.h"
#include "display.h"
#include "quibtest/journal.h"
#include "quibtest/faults.h"
#include "quibtest/windows.h"
#include "window_owner.h"

namespace {

struct Window {
  HWND parent = 0;
  std::vector<HWND> children;  // in creation order
  WNDPROC proc = nullptr;
  bool dialog = false;
  LONG_PTR dialogSlots[3] = {0, 0, 0};  // DWL_MSGRESULT, DWL_DLGPROC, DWL_USER
  LONG_PTR userData = 0;
  DWORD style = 0;
  UINT id = 0;
  bool needsPaint = true;
  bool destroying = false;
  DWORD owner = 0;  // the thread that made it
  int x = 0, y = 0, width = 0, height = 0;  // in the parent (top-level: on the screen)
};

std::recursive_mutex g_lock;
std::unordered_map<HWND, Window> g_windows;
HWND g_lastHandle = 0x00010000;  // handles only grow, in steps of 2
// The logs are bounded so that a long-running host does not grow: the latest
// calls, and the latest messages of the latest windows.
constexpr std::size_t kLoggedCalls = 4096;
constexpr std::size_t kLoggedMessagesPerWindow = 1024;
constexpr std::size_t kLoggedWindows = 256;
// Handles only grow: the map holds the oldest window first.
std::map<HWND, quibtest::Journal<quibtest::ReceivedMessage, kLoggedMessagesPerWindow>> g_received;
quibtest::Journal<quibtest::WindowCall, kLoggedCalls> g_calls;

using Hold = std::lock_guard<std::recursive_mutex>;

Window* Find(HWND window) {
  auto it = g_windows.find(window);
  return it == g_windows.end() || window == 0 ? nullptr : &it->second;
}

void Journal(quibtest::WindowCall::Kind kind, HWND window, UINT message = 0, WPARAM wParam = 0, LPARAM lParam = 0,
             int argument = 0, LONG_PTR value = 0) {
  g_calls.Add({kind, window, message, wParam, lParam, argument, value});
}

void LogReceived(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  g_received[window].Add({message, wParam, lParam});
  if (g_received.size() > kLoggedWindows) g_received.erase(g_received.begin());
}

bool Invalid(HWND window) {
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  (void)window;
  return false;
}

// The procedure of every dialog window: the procedure in its dialog slot
// first; the default handling when that one returns 0.
LRESULT DialogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DLGPROC dialogProc = nullptr;
  {
    Hold hold(g_lock);
    if (Window* w = Find(window)) dialogProc = reinterpret_cast<DLGPROC>(w->dialogSlots[DWL_DLGPROC / 4]);
  }
  LRESULT result = dialogProc ? CallWindowProcW(dialogProc, window, message, wParam, lParam) : 0;
  if (result != 0) return result;
  return DefWindowProcW(window, message, wParam, lParam);
}

HWND Create(WNDPROC proc, bool dialog, DLGPROC dialogProc, DWORD style, int x, int y, int width, int height,
            HWND parent, UINT id, UINT firstMessage, LPARAM firstParam) {
  HWND handle;
  if (quibtest::CallFails(quibtest::Service::CreateWindow)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  quibcore::EnsureThreadQueue();
  {
    Hold hold(g_lock);
    if (parent != 0 && !Find(parent)) {
      Invalid(parent);
      return 0;
    }
    if (g_lastHandle >= 0xFFFFFFF0u) {  // handles are never reused
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    g_lastHandle += 2;
    handle = g_lastHandle;
    Window& w = g_windows[handle];
    w.parent = parent;
    w.proc = dialog ? &DialogWindowProc : (proc ? proc : &DefWindowProcW);
    w.dialog = dialog;
    w.dialogSlots[DWL_DLGPROC / 4] = reinterpret_cast<LONG_PTR>(dialogProc);
    w.style = style;
    w.id = id;
    w.owner = GetCurrentThreadId();
    w.x = x;
    w.y = y;
    w.width = width;
    w.height = height;
    if (parent) g_windows[parent].children.push_back(handle);
    Journal(quibtest::WindowCall::Create, handle);
  }
  LRESULT result = SendMessageW(handle, firstMessage, 0, firstParam);
  if (firstMessage == WM_CREATE && result == -1) {
    DestroyWindow(handle);
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  quibcore::display::Created(handle);
  return handle;
}

bool VisibleWithAncestors(HWND window) {
  for (Window* w = Find(window); w; w = w->parent ? Find(w->parent) : nullptr)
    if (!(w->style & WS_VISIBLE)) return false;
  return Find(window) != nullptr;
}

}  // namespace

HWND CreateWindowWithProc(WNDPROC proc, DWORD style, int x, int y, int width, int height, HWND parent, UINT id) {
  return Create(proc, false, nullptr, style, x, y, width, height, parent, id, WM_CREATE, 0);
}

HWND CreateDialogWindow(DLGPROC dialogProc, DWORD style, int x, int y, int width, int height, HWND parent, UINT id,
                        LPARAM initParam) {
  return Create(nullptr, true, dialogProc, style, x, y, width, height, parent, id, WM_INITDIALOG, initParam);
}

BOOL DestroyWindow(HWND window) {
  {
    Hold hold(g_lock);
    Window* w = Find(window);
    if (!w) return Invalid(window);
    if (w->destroying) return TRUE;
    w->destroying = true;
    Journal(quibtest::WindowCall::Destroy, window);
  }
  SendMessageW(window, WM_DESTROY, 0, 0);
  for (;;) {
    HWND child;
    {
      Hold hold(g_lock);
      Window* w = Find(window);
      if (!w || w->children.empty()) break;
      child = w->children.front();
    }
    if (!DestroyWindow(child)) {
      Hold hold(g_lock);  // a child already gone: drop it from the list
      Window* w = Find(window);
      if (w && !w->children.empty() && w->children.front() == child) w->children.erase(w->children.begin());
    }
  }
  quibcore::display::Destroyed(window);
  DWORD owner;
  {
    Hold hold(g_lock);
    Window* w = Find(window);
    if (!w) return TRUE;
    if (Window* parent = Find(w->parent)) {
      auto& siblings = parent->children;
      siblings.erase(std::remove(siblings.begin(), siblings.end(), window), siblings.end());
    }
    owner = w->owner;
    g_windows.erase(window);
  }
  quibcore::ForgetWindowMessages(owner, window);
  return TRUE;
}

BOOL IsWindow(HWND window) {
  Hold hold(g_lock);
  return Find(window) ? TRUE : FALSE;
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc;
  DWORD owner;
  {
    Hold hold(g_lock);
    Journal(quibtest::WindowCall::Send, window, message, wParam, lParam);
    Window* w = Find(window);
    if (!w) {
      Invalid(window);
      return 0;
    }
    owner = w->owner;
    proc = w->proc;
    if (owner == GetCurrentThreadId()) LogReceived(window, message, wParam, lParam);
  }
  if (owner != GetCurrentThreadId()) {
    // Delivered on the owner's thread (it is logged there).
    bool ok;
    return quibcore::SendToOwner(owner, window, message, wParam, lParam, ok);
  }
  return proc(window, message, wParam, lParam);
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
  if (processId) *processId = static_cast<DWORD>(getpid());
  Hold hold(g_lock);
  Window* w = Find(window);
  if (!w) {
    Invalid(window);
    return 0;
  }
  return w->owner;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(window, message, wParam, lParam) : 0;
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(window);
  return 0;
}

LONG_PTR SetWindowLongPtrW(HWND window, int index, LONG_PTR value) {
  Hold hold(g_lock);
  Journal(quibtest::WindowCall::SetSlot, window, 0, 0, 0, index, value);
  Window* w = Find(window);
  if (!w) {
    Invalid(window);
    return 0;
  }
  LONG_PTR* slot = nullptr;
  LONG_PTR style = w->style, id = w->id, proc = reinterpret_cast<LONG_PTR>(w->proc);
  switch (index) {
    case GWL_WNDPROC: slot = &proc; break;
    case GWL_ID: slot = &id; break;
    case GWL_STYLE: slot = &style; break;
    case GWL_USERDATA: slot = &w->userData; break;
    case DWL_MSGRESULT:
    case DWL_DLGPROC:
    case DWL_USER:
      if (w->dialog) slot = &w->dialogSlots[index / 4];
      break;
    default: break;
  }
  if (!slot) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  LONG_PTR old = *slot;
  *slot = value;
  w->style = static_cast<DWORD>(style);
  w->id = static_cast<UINT>(id);
  w->proc = reinterpret_cast<WNDPROC>(proc);
  SetLastError(ERROR_SUCCESS);
  return old;
}

LONG_PTR GetWindowLongPtrW(HWND window, int index) {
  Hold hold(g_lock);
  Window* w = Find(window);
  if (!w) {
    Invalid(window);
    return 0;
  }
  switch (index) {
    case GWL_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWL_ID: return w->id;
    case GWL_STYLE: return w->style;
    case GWL_USERDATA: return w->userData;
    case DWL_MSGRESULT:
    case DWL_DLGPROC:
    case DWL_USER:
      if (w->dialog) return w->dialogSlots[index / 4];
      break;
    default: break;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

BOOL ShowWindow(HWND window, int command) {
  bool was, now;
  {
    Hold hold(g_lock);
    Journal(quibtest::WindowCall::Show, window, 0, 0, 0, command);
    Window* w = Find(window);
    if (!w) return Invalid(window);
    was = (w->style & WS_VISIBLE) != 0;
    now = command != SW_HIDE;
    if (was == now) return was ? TRUE : FALSE;
    w->style = now ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
    w->needsPaint = true;
  }
  SendMessageW(window, WM_SHOWWINDOW, now ? TRUE : FALSE, 0);
  quibcore::display::VisibilityChanged(window, now);
  return was ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  Hold hold(g_lock);
  return VisibleWithAncestors(window) ? TRUE : FALSE;
}

BOOL UpdateWindow(HWND window) {
  {
    Hold hold(g_lock);
    Journal(quibtest::WindowCall::Update, window);
    Window* w = Find(window);
    if (!w) return Invalid(window);
    if (!w->needsPaint || !VisibleWithAncestors(window)) return TRUE;
    w->needsPaint = false;
  }
  if (!quibcore::display::Paint(window)) SendMessageW(window, WM_PAINT, 0, 0);
  return TRUE;
}

HWND GetWindow(HWND window, UINT relation) {
  Hold hold(g_lock);
  Window* w = Find(window);
  if (!w) {
    Invalid(window);
    return 0;
  }
  if (relation == GW_CHILD) return w->children.empty() ? 0 : w->children.front();
  if (relation == GW_HWNDNEXT) {
    Window* parent = Find(w->parent);
    if (!parent) return 0;
    auto& siblings = parent->children;
    auto it = std::find(siblings.begin(), siblings.end(), window);
    return (it == siblings.end() || it + 1 == siblings.end()) ? 0 : *(it + 1);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

HWND GetParent(HWND window) {
  Hold hold(g_lock);
  Window* w = Find(window);
  if (!w) {
    Invalid(window);
    return 0;
  }
  return w->parent;
}

HWND GetDlgItem(HWND dialog, int id) {
  Hold hold(g_lock);
  Window* w = Find(dialog);
  if (!w) {
    Invalid(dialog);
    return 0;
  }
  for (HWND child : w->children)
    if (Window* c = Find(child); c && c->id == static_cast<UINT>(id)) return child;
  return 0;
}

namespace quibcore {

bool IsSelfOrDescendant(HWND window, HWND target) {
  Hold hold(g_lock);
  for (Window* w = Find(window); w; window = w->parent, w = Find(window))
    if (window == target) return true;
  return false;
}

bool FactsOf(HWND window, WindowFacts& facts) {
  Hold hold(g_lock);
  Window* w = Find(window);
  if (!w) return false;
  facts.parent = w->parent;
  facts.style = w->style;
  facts.owner = w->owner;
  facts.x = w->x;
  facts.y = w->y;
  facts.width = w->width;
  facts.height = w->height;
  facts.children = w->children;
  facts.visible = VisibleWithAncestors(window);
  return true;
}

}  // namespace quibcore

namespace quibtest {

std::vector<ReceivedMessage> ReceivedMessages(HWND window) {
  Hold hold(g_lock);
  auto it = g_received.find(window);
  return it == g_received.end() ? std::vector<ReceivedMessage>{} : it->second.Entries();
}

std::vector<WindowCall> WindowCalls() {
  Hold hold(g_lock);
  return g_calls.Entries();
}

void ClearWindowLogs() {
  Hold hold(g_lock);
  g_calls.Clear();
  g_received.clear();
}

std::size_t LiveWindows() {
  Hold hold(g_lock);
  return g_windows.size();
}

const LiveCounter kWindowCounter{"windows", &LiveWindows};

}  // namespace quibtest
