// How the voice recorder control looks on a display: its layout, and the
// drawing of the control and of its buttons from a ControlView, which
// voicectl.cpp fills from the control's state.
#pragma once

#include "platform/windowing.h"
#include "quibcore/display.h"

namespace voicectl {

struct ControlView {
  enum State { Idle, Recording, Playing } state = Idle;
  DWORD elapsedMs = 0;  // since recording or playing started
  DWORD totalMs = 0;    // the recording's length (while recording: so far)
  int level = 0;        // peak of the latest samples, 0..32767
};

// The control's size and its buttons' places in it (record, play, stop).
constexpr int kControlWidth = 180;
constexpr int kControlHeight = 58;
constexpr int kButtonX = 4;
constexpr int kButtonStep = 40;
constexpr int kButtonY = 4;
constexpr int kButtonWidth = 36;
constexpr int kButtonHeight = 32;

// While recording or playing on a display, this timer repaints the control.
constexpr UINT kViewTimer = 0x5643;
constexpr UINT kViewIntervalMs = 50;

// Each draws nothing when the target has no context (headless).
void DrawControl(const quibcore::PaintTarget& target, const ControlView& view);
void DrawButton(const quibcore::PaintTarget& target, WORD id, bool pressed, const ControlView& view);

}  // namespace voicectl
