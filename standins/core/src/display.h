// Between the window table and the display: what the table tells the display
// when windows come, go, change visibility or need painting. Without a
// display every call does nothing (Paint returns false).
#pragma once

#include <optional>
#include <string>

#include "platform/windowing.h"

namespace quibcore::display {

// After WM_CREATE: a child of a window on the display joins it; a top-level
// window created visible opens the display.
void Created(HWND window);
// After ShowWindow changed the visibility bit.
void VisibilityChanged(HWND window, bool visible);
// UpdateWindow of a window that needs painting: true when the display took it
// (painted now on the owner's thread, or asked the server for an exposure).
bool Paint(HWND window);
// Before the window is forgotten (its children are already gone).
void Destroyed(HWND window);
// The message box on the display, run modally on the calling thread; none
// when there is no display.
std::optional<int> MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT style);

}  // namespace quibcore::display
