// For other stand-ins: drawing a window that is shown on a display, and the
// pointer messages a display delivers. Without a display (no DISPLAY, or it
// cannot be opened) no window is on one: IsOnDisplay is FALSE, PaintTargetOf
// gives no context, InvalidateWindow does nothing and no pointer message
// arrives. docs/display.md has the details.
#pragma once

#include "platform/windowing.h"

typedef struct _cairo cairo_t;

namespace quibcore {

// Pointer messages, posted to the window under the pointer: lParam holds the
// point in the window (x in the low 16 bits, y in the high, both signed).
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr int PointX(LPARAM lParam) { return static_cast<short>(static_cast<DWORD>(lParam) & 0xFFFF); }
constexpr int PointY(LPARAM lParam) { return static_cast<short>(static_cast<DWORD>(lParam) >> 16); }

// Where a WM_PAINT handler draws: a Cairo context whose origin is the window's
// top-left corner, and the window's size. The context is null outside the
// handling of WM_PAINT of a window on a display.
struct PaintTarget {
  cairo_t* cairo;
  int width;
  int height;
};
QUIB_PLATFORM_API PaintTarget PaintTargetOf(HWND window);

// Whether the window has a window on the display (shown or not).
QUIB_PLATFORM_API BOOL IsOnDisplay(HWND window);
// Asks for the window to be painted again: it receives WM_PAINT on its own
// thread, from the message wait, once the display reports it uncovered.
QUIB_PLATFORM_API void InvalidateWindow(HWND window);

// The pointer on a push button of width x height: pressed on button down
// (GWL_USERDATA holds 1 while it is), clicked when the button comes up over
// it. Repaints the button at each change; TRUE for a click.
inline BOOL TrackButtonPointer(HWND button, UINT message, LPARAM lParam, int width, int height) {
  if (message != WM_LBUTTONDOWN && message != WM_LBUTTONUP) return FALSE;
  bool pressed = GetWindowLongPtrW(button, GWL_USERDATA) != 0;
  SetWindowLongPtrW(button, GWL_USERDATA, message == WM_LBUTTONDOWN ? 1 : 0);
  InvalidateWindow(button);
  int x = PointX(lParam), y = PointY(lParam);
  return message == WM_LBUTTONUP && pressed && x >= 0 && y >= 0 && x < width && y < height;
}

}  // namespace quibcore
