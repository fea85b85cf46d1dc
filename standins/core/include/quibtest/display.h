// Test hooks of the display: which display window shows a window of the
// table, and closing the calling thread's connection before its server goes.
// Tests include this; the system never does.
#pragma once

#include "platform/windowing.h"
#include "quibtest/core.h"

namespace quibtest {

// The X window that shows `window`, or 0 when it is not on a display.
QUIB_TESTHOOK unsigned long DisplayWindowOf(HWND window);
// Closes the calling thread's display connection: its windows leave the
// display (they stay in the window table, headless, until shown again).
QUIB_TESTHOOK void CloseDisplay();

}  // namespace quibtest
