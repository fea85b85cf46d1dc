// Built where Xlib or Cairo is missing: no window is ever on a display, so
// everything behaves headless.
#include "display.h"
#include "quibcore/display.h"
#include "quibtest/display.h"

namespace quibcore::display {

void Created(HWND) {}
void VisibilityChanged(HWND, bool) {}
bool Paint(HWND) { return false; }
void Destroyed(HWND) {}
std::optional<int> MessageBox(HWND, const std::u16string&, const std::u16string&, UINT) { return std::nullopt; }

}  // namespace quibcore::display

namespace quibcore {

PaintTarget PaintTargetOf(HWND) { return PaintTarget{nullptr, 0, 0}; }
BOOL IsOnDisplay(HWND) { return FALSE; }
void InvalidateWindow(HWND) {}

}  // namespace quibcore

namespace quibtest {

unsigned long DisplayWindowOf(HWND) { return 0; }
void CloseDisplay() {}

}  // namespace quibtest
