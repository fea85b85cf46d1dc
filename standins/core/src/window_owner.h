// Between the window table and the message queues: who owns a window, and the
// cross-thread send.
#pragma once

#include <vector>

#include "platform/windowing.h"

namespace quibcore {

// Makes sure the calling thread has a message queue (its windows need one).
void EnsureThreadQueue();
// Delivers a message to a window of another thread on that thread and waits
// for its result; ok is false (and the last error set) when that thread has
// ended.
LRESULT SendToOwner(DWORD owner, HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool& ok);
// Forgets the window's timers and posted messages once it is destroyed.
void ForgetWindowMessages(DWORD owner, HWND window);
// Whether window is target or one of its descendants.
bool IsSelfOrDescendant(HWND window, HWND target);

// What the display needs of a window: false when it is not a window.
struct WindowFacts {
  HWND parent = 0;
  DWORD style = 0;
  DWORD owner = 0;
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<HWND> children;
  bool visible = false;  // visible with all its ancestors
};
bool FactsOf(HWND window, WindowFacts& facts);

}  // namespace quibcore
