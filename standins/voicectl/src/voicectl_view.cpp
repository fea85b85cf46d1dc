// The voice recorder control drawn with Cairo: a dark panel with the three
// buttons, the time (elapsed while recording, remaining while playing, the
// recording's length when idle) and a level meter while sound moves.
#include "voicectl_view.h"

#include <cstdio>
#include <string>

#include "platform/voicectl.h"

#ifdef QUIB_HAVE_DISPLAY
#include <cairo.h>

#include <algorithm>

namespace voicectl {

namespace {

// Splits a 0xRRGGBB value into its three bytes and scales each to Cairo's 0..1 range; for example,
// 0x2E3440 gives red 46/255, green 52/255 and blue 64/255.
void Rgb(cairo_t* cairo, unsigned rgb) {
  cairo_set_source_rgb(cairo, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// Traces the outline clockwise from the top-right corner with four quarter arcs. The angle
// constants approximate -π/2, π/2, π and 3π/2, and cairo_close_path adds the last straight edge.
// The path is left for the caller to fill or stroke.
void RoundedRectangle(cairo_t* cairo, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cairo);
  cairo_arc(cairo, x + w - r, y + r, r, -1.5708, 0);
  cairo_arc(cairo, x + w - r, y + h - r, r, 0, 1.5708);
  cairo_arc(cairo, x + r, y + h - r, r, 1.5708, 3.14159);
  cairo_arc(cairo, x + r, y + r, r, 3.14159, 4.71239);
  cairo_close_path(cairo);
}

// Formats milliseconds as minutes:seconds.tenths, with the seconds padded to two digits. For
// example, 65432 ms gives 65432/60000 = 1, 65432/1000 % 60 = 5 and 65432/100 % 10 = 4, so
// "1:05.4". Minutes are not capped at 59.
std::string Clock(DWORD ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lu:%02lu.%lu", static_cast<unsigned long>(ms / 60000),
                static_cast<unsigned long>(ms / 1000 % 60), static_cast<unsigned long>(ms / 100 % 10));
  return text;
}

}  // namespace

void DrawControl(const quibcore::PaintTarget& target, const ControlView& view) {
  cairo_t* cairo = target.cairo;
  if (!cairo) return;
  Rgb(cairo, 0x2E3440);
  cairo_paint(cairo);

  // The time, right of the buttons.
  std::string time;
  switch (view.state) {
    case ControlView::Recording: time = Clock(view.elapsedMs); break;
    // DWORD is unsigned, so elapsed is subtracted only while it is below total; otherwise the
    // remaining time shows as 0. For example, total 5000 and elapsed 1200 show "-0:03.8".
    case ControlView::Playing: time = "-" + Clock(view.totalMs > view.elapsedMs ? view.totalMs - view.elapsedMs : 0); break;
    case ControlView::Idle: time = Clock(view.totalMs); break;
  }
  cairo_select_font_face(cairo, "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cairo, 12);
  cairo_text_extents_t extents;
  cairo_text_extents(cairo, time.c_str(), &extents);
  Rgb(cairo, view.state == ControlView::Recording ? 0xFF8A80 : view.state == ControlView::Playing ? 0xA5D6A7 : 0xECEFF4);
  double right = target.width - 4;
  // The text's right edge (its advance) ends 4 px from the control's edge. The baseline sits half
  // the text height below the button row's middle, so the digits are centred on the buttons
  // vertically.
  cairo_move_to(cairo, right - extents.x_advance, kButtonY + kButtonHeight / 2.0 + extents.height / 2);
  cairo_show_text(cairo, time.c_str());

  // The level meter along the bottom: green, then amber, then red near full scale.
  double x = 4, y = kButtonY + kButtonHeight + 6, w = target.width - 8, h = target.height - y - 4;
  // The dark trough is drawn in every state, so the meter area is cleared even when idle or
  // silent.
  Rgb(cairo, 0x1B1F26);
  cairo_rectangle(cairo, x, y, w, h);
  cairo_fill(cairo);
  if (view.state != ControlView::Idle && view.level > 0) {
    // Level is a peak out of 32767 and is clamped to 0..1. For example, 16384 fills about half of
    // the inner width w - 2.
    double fraction = std::clamp(view.level / 32767.0, 0.0, 1.0);
    // The gradient spans the whole trough rather than the bar, so each position keeps its colour:
    // green up to 60%, amber by 80%, red at full scale. A louder level reveals more of the ramp
    // instead of recolouring it.
    cairo_pattern_t* gradient = cairo_pattern_create_linear(x, 0, x + w, 0);
    cairo_pattern_add_color_stop_rgb(gradient, 0.0, 0.30, 0.75, 0.35);
    cairo_pattern_add_color_stop_rgb(gradient, 0.6, 0.30, 0.75, 0.35);
    cairo_pattern_add_color_stop_rgb(gradient, 0.8, 0.95, 0.75, 0.20);
    cairo_pattern_add_color_stop_rgb(gradient, 1.0, 0.90, 0.25, 0.20);
    cairo_set_source(cairo, gradient);
    cairo_rectangle(cairo, x + 1, y + 1, (w - 2) * fraction, h - 2);
    cairo_fill(cairo);
    // The context keeps its own reference to a source pattern, so this reference can be dropped
    // once the fill is done.
    cairo_pattern_destroy(gradient);
  }
}

void DrawButton(const quibcore::PaintTarget& target, WORD id, bool pressed, const ControlView& view) {
  cairo_t* cairo = target.cairo;
  if (!cairo) return;
  Rgb(cairo, 0x2E3440);
  cairo_paint(cairo);
  double w = target.width, h = target.height;
  // A button is lit only when it matches the running state: record while recording, play while
  // playing. The stop button is never lit.
  bool lit = (id == VRC_RECORD && view.state == ControlView::Recording) ||
             (id == VRC_PLAY && view.state == ControlView::Playing);
  // The 0.5 offset and the 1 px shrink put the 1 px border on pixel centres, so it stays crisp and
  // inside the target.
  RoundedRectangle(cairo, 0.5, 0.5, w - 1, h - 1, 5);
  // Pressed takes precedence over lit when choosing the face colour.
  Rgb(cairo, pressed ? 0xA3ABB9 : lit ? 0xF3E6C8 : 0xD8DEE9);
  // The path is preserved so the same rounded outline is stroked as the border next.
  cairo_fill_preserve(cairo);
  Rgb(cairo, 0x4C566A);
  cairo_set_line_width(cairo, 1);
  cairo_stroke(cairo);
  double cx = w / 2, cy = h / 2;
  switch (id) {
    case VRC_RECORD:
      cairo_arc(cairo, cx, cy, 8, 0, 6.28319);
      Rgb(cairo, 0xD32F2F);
      break;
    case VRC_PLAY:
      cairo_move_to(cairo, cx - 6, cy - 9);
      cairo_line_to(cairo, cx + 9, cy);
      cairo_line_to(cairo, cx - 6, cy + 9);
      cairo_close_path(cairo);
      Rgb(cairo, 0x2E7D32);
      break;
    // Any id other than record or play gets the stop square.
    default:
      cairo_rectangle(cairo, cx - 7, cy - 7, 14, 14);
      Rgb(cairo, 0x263238);
      break;
  }
  cairo_fill(cairo);
}

}  // namespace voicectl

#else

namespace voicectl {

// Without a display build, both drawing calls are empty, so callers need no conditionals of their
// own.
void DrawControl(const quibcore::PaintTarget&, const ControlView&) {}
void DrawButton(const quibcore::PaintTarget&, WORD, bool, const ControlView&) {}

}  // namespace voicectl

#endif
