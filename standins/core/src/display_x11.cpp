// Windows on an X11 display (Xlib, drawing with Cairo): each thread that
// shows a window opens its own connection, whose descriptor its message wait
// watches, so X events are read and handled on the thread that owns the
// windows. A window of the table gets an X window once it, or a child of it,
// is to be seen: top-level windows under the root, children inside their
// parent's X window at their place. Exposures become WM_PAINT (drawn through
// PaintTargetOf), button 1 becomes WM_LBUTTONDOWN/UP, and the window
// manager's close becomes WM_CLOSE, the last three posted to the window.
//
// Sections: connections; windows; painting; events; the message box; exports.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <string>
#include <unordered_map>
#include <vector>

#include "display.h"
#include "platform/sync.h"
#include "platform/windowing.h"
#include "quibcore/display.h"
#include "quibcore/message_loop.h"
#include "quibcore/utf.h"
#include "quibtest/display.h"
#include "window_owner.h"

namespace {

using quibcore::WindowFacts;

constexpr unsigned long kWindowBackground = 0xECECEC;

// ---- Connections ----------------------------------------------------------

struct Connection {
  Display* display = nullptr;
  int kick = -1;  // eventfd: events already read into Xlib's queue wait here
  DWORD thread = 0;
  Atom protocols = 0;
  Atom deleteWindow = 0;
  bool broken = false;  // the server went away
  cairo_device_t* device = nullptr;  // Cairo's state for the connection, finished before it closes
};

struct Shown {
  Connection* connection;
  ::Window xid;
  int width;
  int height;
};

// The display state; never held while a window procedure runs.
std::recursive_mutex g_lock;
std::unordered_map<DWORD, Connection*> g_connections;  // by thread
std::unordered_map<HWND, Shown> g_shown;
std::unordered_map<HWND, std::string> g_titles;  // of top-level windows, for the window manager
std::string g_failedDisplay;                     // a DISPLAY that did not open: not tried again
std::vector<HWND> g_boxes;                       // message boxes being shown

using Hold = std::lock_guard<std::recursive_mutex>;

void ReadyEvents(void* context);
void Forget(Connection* c, bool threadEnding = false);

int IgnoreErrors(Display*, XErrorEvent*) { return 0; }  // a window gone meanwhile: nothing to do

void ServerGone(Display*, void* context) { static_cast<Connection*>(context)->broken = true; }
int ReportServerGone(Display*) { return 0; }  // the connection is marked broken; the host goes on

// The calling thread's connection; with `open`, opened when it has none.
struct ConnectionHolder {
  Connection* connection = nullptr;
  ~ConnectionHolder() {
    if (connection) Forget(connection, true);
  }
};
thread_local ConnectionHolder t_connection;

Connection* ThreadConnection(bool open) {
  if (t_connection.connection || !open) return t_connection.connection;
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return nullptr;
  {
    Hold hold(g_lock);
    if (g_failedDisplay == name) return nullptr;
  }
  static std::once_flag threads;
  std::call_once(threads, [] {
    XInitThreads();
    XSetErrorHandler(&IgnoreErrors);
    XSetIOErrorHandler(&ReportServerGone);
  });
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    Hold hold(g_lock);
    g_failedDisplay = name;
    std::fprintf(stderr, "quibcore: cannot open display \"%s\"; windows are not shown\n", name);
    return nullptr;
  }
  auto* c = new Connection;
  c->display = display;
  c->thread = GetCurrentThreadId();
  c->kick = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  c->protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  c->deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetIOErrorExitHandler(display, &ServerGone, c);
  quibcore::AddMessageSource(ConnectionNumber(display), POLLIN, &ReadyEvents, c);
  quibcore::AddMessageSource(c->kick, POLLIN, &ReadyEvents, c);
  {
    Hold hold(g_lock);
    g_connections[c->thread] = c;
  }
  t_connection.connection = c;
  return c;
}

// The connection a window's X window is made on: its owner thread's.
Connection* ConnectionFor(const WindowFacts& facts, bool open) {
  if (facts.owner == GetCurrentThreadId()) return ThreadConnection(open);
  Hold hold(g_lock);
  auto it = g_connections.find(facts.owner);
  return it == g_connections.end() ? nullptr : it->second;
}

// After our own requests: events they read into Xlib's queue are handled from
// the wait, which the kick wakes.
void Flush(Connection* c) {
  if (c->broken) return;
  XFlush(c->display);
  if (XEventsQueued(c->display, QueuedAlready) > 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(c->kick, &one, sizeof one);
  }
}

// Closes a connection: its X windows go with it; the table's windows stay.
// When its thread ends, the thread's queue (and its sources) may be gone already.
void Forget(Connection* c, bool threadEnding) {
  {
    Hold hold(g_lock);
    // A message box whose window leaves the display is closed: its loop ends.
    for (HWND box : g_boxes)
      if (auto it = g_shown.find(box); it != g_shown.end() && it->second.connection == c) PostMessageW(box, WM_CLOSE, 0, 0);
    std::erase_if(g_shown, [c](const auto& entry) { return entry.second.connection == c; });
    g_connections.erase(c->thread);
  }
  if (!threadEnding && c->thread == GetCurrentThreadId()) {
    quibcore::RemoveMessageSource(ConnectionNumber(c->display));
    quibcore::RemoveMessageSource(c->kick);
  }
  if (c->device) {
    cairo_device_finish(c->device);
    cairo_device_destroy(c->device);
  }
  if (!c->broken) XCloseDisplay(c->display);  // a broken one is left: Xlib may not touch it again
  close(c->kick);
  if (t_connection.connection == c) t_connection.connection = nullptr;
  delete c;
}

// ---- Windows --------------------------------------------------------------

void SetTitle(Connection* c, ::Window xid, const std::string& title) {
  XStoreName(c->display, xid, title.c_str());
  Atom utf8 = XInternAtom(c->display, "UTF8_STRING", False);
  Atom netName = XInternAtom(c->display, "_NET_WM_NAME", False);
  XChangeProperty(c->display, xid, netName, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
}

// Makes the X window of `window` (its ancestors' first) and of its children,
// mapped as their visibility bits say. The X window of a window already on
// the display is returned as it is.
const Shown* Realize(HWND window, bool open) {
  WindowFacts facts;
  if (!quibcore::FactsOf(window, facts)) return nullptr;
  Connection* c = ConnectionFor(facts, open);
  if (!c || c->broken) return nullptr;
  ::Window parentX = DefaultRootWindow(c->display);
  {
    Hold hold(g_lock);
    if (auto it = g_shown.find(window); it != g_shown.end()) return &it->second;
  }
  if (facts.parent) {
    const Shown* parent = Realize(facts.parent, open);
    if (!parent || parent->connection != c) return nullptr;
    parentX = parent->xid;
    Hold hold(g_lock);
    if (auto it = g_shown.find(window); it != g_shown.end()) return &it->second;  // made with the parent's children
  }
  int width = std::clamp(facts.width, 1, 8192), height = std::clamp(facts.height, 1, 8192);
  XSetWindowAttributes attributes{};
  attributes.background_pixel = kWindowBackground;
  attributes.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  ::Window xid = XCreateWindow(c->display, parentX, facts.x, facts.y, static_cast<unsigned>(width),
                               static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixel | CWEventMask, &attributes);
  if (!facts.parent) {
    XSetWMProtocols(c->display, xid, &c->deleteWindow, 1);
    XSizeHints hints{};
    hints.flags = USPosition | PPosition | PSize;
    hints.x = facts.x;
    hints.y = facts.y;
    hints.width = width;
    hints.height = height;
    XSetWMNormalHints(c->display, xid, &hints);
  }
  std::string title;
  {
    Hold hold(g_lock);
    auto it = g_titles.find(window);
    title = it != g_titles.end() ? it->second : (facts.parent ? "" : "quibVoiceRec");
  }
  if (!title.empty()) SetTitle(c, xid, title);
  if (facts.style & WS_VISIBLE) XMapWindow(c->display, xid);
  const Shown* shown;
  {
    Hold hold(g_lock);
    shown = &(g_shown[window] = Shown{c, xid, width, height});
  }
  for (HWND child : facts.children) Realize(child, open);
  Flush(c);
  return shown;
}

HWND WindowOfX(Connection* c, ::Window xid) {
  Hold hold(g_lock);
  for (const auto& [window, shown] : g_shown)
    if (shown.xid == xid && shown.connection == c) return window;
  return 0;
}

// ---- Painting -------------------------------------------------------------

struct Painting {
  HWND window;
  quibcore::PaintTarget target;
};
thread_local std::vector<Painting> t_painting;  // nested paints: the innermost last

// Paints a window of this thread now: WM_PAINT with a context on its X window.
void PaintNow(HWND window) {
  cairo_surface_t* surface;
  Connection* c;
  int width, height;
  {
    Hold hold(g_lock);
    auto it = g_shown.find(window);
    if (it == g_shown.end() || it->second.connection->broken) return;
    c = it->second.connection;
    width = it->second.width;
    height = it->second.height;
    surface = cairo_xlib_surface_create(c->display, it->second.xid, DefaultVisual(c->display, DefaultScreen(c->display)),
                                        width, height);
    if (!c->device) c->device = cairo_device_reference(cairo_surface_get_device(surface));
  }
  cairo_t* cairo = cairo_create(surface);
  cairo_push_group(cairo);  // drawn whole, then shown at once: no flicker
  cairo_set_source_rgb(cairo, ((kWindowBackground >> 16) & 0xFF) / 255.0, ((kWindowBackground >> 8) & 0xFF) / 255.0,
                       (kWindowBackground & 0xFF) / 255.0);
  cairo_paint(cairo);
  t_painting.push_back({window, {cairo, width, height}});
  SendMessageW(window, WM_PAINT, 0, 0);
  t_painting.pop_back();
  cairo_pop_group_to_source(cairo);
  cairo_paint(cairo);
  cairo_destroy(cairo);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  Flush(c);
}

// ---- Events ---------------------------------------------------------------

LPARAM Point(int x, int y) {
  return static_cast<LPARAM>((static_cast<DWORD>(static_cast<WORD>(y)) << 16) | static_cast<WORD>(x));
}

// Handles every event the connection has, on its thread, from the wait.
void ReadyEvents(void* context) {
  auto* c = static_cast<Connection*>(context);
  std::uint64_t count;
  [[maybe_unused]] ssize_t n = read(c->kick, &count, sizeof count);
  while (!c->broken && XPending(c->display) > 0) {
    XEvent event;
    XNextEvent(c->display, &event);
    HWND window = WindowOfX(c, event.xany.window);
    if (!window) continue;
    switch (event.type) {
      case Expose:
        if (event.xexpose.count == 0) PaintNow(window);
        break;
      case ButtonPress:
        if (event.xbutton.button == Button1)
          PostMessageW(window, quibcore::WM_LBUTTONDOWN, quibcore::MK_LBUTTON, Point(event.xbutton.x, event.xbutton.y));
        break;
      case ButtonRelease:
        if (event.xbutton.button == Button1)
          PostMessageW(window, quibcore::WM_LBUTTONUP, 0, Point(event.xbutton.x, event.xbutton.y));
        break;
      case ClientMessage:
        if (event.xclient.message_type == c->protocols &&
            static_cast<Atom>(event.xclient.data.l[0]) == c->deleteWindow)
          PostMessageW(window, WM_CLOSE, 0, 0);
        break;
      default: break;
    }
  }
  if (c->broken) {
    // The server is gone: its windows are off the display from now on.
    Forget(c);
  }
}

// ---- The message box --------------------------------------------------------

struct BoxButton {
  int id;
  const char* label;
};

struct Box {
  std::vector<std::string> lines;
  UINT icon;  // the style's icon bits
  std::vector<BoxButton> buttons;
  bool done = false;
  int result = IDOK;
  int cancelResult = IDOK;  // what closing the box answers
};

constexpr int kMargin = 16, kIcon = 36, kLine = 18, kButtonWidth = 84, kButtonHeight = 28;

void SelectFont(cairo_t* cairo, double size) {
  cairo_select_font_face(cairo, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cairo, size);
}

void DrawIcon(cairo_t* cairo, UINT icon, double x, double y) {
  double r = kIcon / 2.0, cx = x + r, cy = y + r;
  const char* mark = nullptr;
  cairo_new_path(cairo);
  switch (icon) {
    case MB_ICONEXCLAMATION:
      cairo_move_to(cairo, cx, y + 1);
      cairo_line_to(cairo, x + kIcon - 1, y + kIcon - 2);
      cairo_line_to(cairo, x + 1, y + kIcon - 2);
      cairo_close_path(cairo);
      cairo_set_source_rgb(cairo, 0.98, 0.78, 0.10);
      mark = "!";
      break;
    case MB_ICONHAND:
      cairo_arc(cairo, cx, cy, r - 1, 0, 2 * std::numbers::pi);
      cairo_set_source_rgb(cairo, 0.85, 0.15, 0.15);
      mark = "\xC3\x97";  // a multiplication sign
      break;
    case MB_ICONQUESTION:
      cairo_arc(cairo, cx, cy, r - 1, 0, 2 * std::numbers::pi);
      cairo_set_source_rgb(cairo, 0.15, 0.40, 0.85);
      mark = "?";
      break;
    case MB_ICONASTERISK:
      cairo_arc(cairo, cx, cy, r - 1, 0, 2 * std::numbers::pi);
      cairo_set_source_rgb(cairo, 0.15, 0.40, 0.85);
      mark = "i";
      break;
    default: return;
  }
  cairo_fill(cairo);
  cairo_select_font_face(cairo, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cairo, 22);
  cairo_text_extents_t extents;
  cairo_text_extents(cairo, mark, &extents);
  cairo_set_source_rgb(cairo, icon == MB_ICONEXCLAMATION ? 0.1 : 1, icon == MB_ICONEXCLAMATION ? 0.1 : 1,
                       icon == MB_ICONEXCLAMATION ? 0.1 : 1);
  cairo_move_to(cairo, cx - extents.x_bearing - extents.width / 2, cy + (icon == MB_ICONEXCLAMATION ? 4 : 0) -
                                                                       extents.y_bearing - extents.height / 2);
  cairo_show_text(cairo, mark);
}

Box* BoxOf(HWND window) { return reinterpret_cast<Box*>(GetWindowLongPtrW(window, GWL_USERDATA)); }

LRESULT BoxProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Box* box = BoxOf(window);
  if (!box) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_PAINT: {
      quibcore::PaintTarget target = quibcore::PaintTargetOf(window);
      if (!target.cairo) return 0;
      cairo_t* cairo = target.cairo;
      double textX = kMargin + (box->icon ? kIcon + kMargin : 0);
      if (box->icon) DrawIcon(cairo, box->icon, kMargin, kMargin);
      SelectFont(cairo, 13);
      cairo_set_source_rgb(cairo, 0.1, 0.1, 0.1);
      for (std::size_t i = 0; i < box->lines.size(); ++i) {
        cairo_move_to(cairo, textX, kMargin + 13 + kLine * static_cast<double>(i) + (box->icon ? 6 : 0));
        cairo_show_text(cairo, box->lines[i].c_str());
      }
      return 0;
    }
    case WM_COMMAND:
      box->result = LowWord(static_cast<DWORD>(wParam));
      box->done = true;
      return 0;
    case WM_CLOSE:
      box->result = box->cancelResult;
      box->done = true;
      return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

// A push button of the box: pressed on button down, clicked on button up
// over it, which sends WM_COMMAND (its id) to the box.
LRESULT BoxButtonProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case quibcore::WM_LBUTTONDOWN:
    case quibcore::WM_LBUTTONUP:
      if (quibcore::TrackButtonPointer(window, message, lParam, kButtonWidth, kButtonHeight))
        SendMessageW(GetParent(window), WM_COMMAND,
                     MakeWParam(static_cast<WORD>(GetWindowLongPtrW(window, GWL_ID)), BN_CLICKED),
                     static_cast<LPARAM>(window));
      return 0;
    case WM_PAINT: {
      quibcore::PaintTarget target = quibcore::PaintTargetOf(window);
      if (!target.cairo) return 0;
      cairo_t* cairo = target.cairo;
      bool pressed = GetWindowLongPtrW(window, GWL_USERDATA) != 0;
      cairo_rectangle(cairo, 0.5, 0.5, target.width - 1, target.height - 1);
      cairo_set_source_rgb(cairo, pressed ? 0.75 : 0.97, pressed ? 0.75 : 0.97, pressed ? 0.75 : 0.97);
      cairo_fill_preserve(cairo);
      cairo_set_source_rgb(cairo, 0.45, 0.45, 0.45);
      cairo_set_line_width(cairo, 1);
      cairo_stroke(cairo);
      const char* label = GetWindowLongPtrW(window, GWL_ID) == IDCANCEL ? "Cancel" : "OK";
      SelectFont(cairo, 13);
      cairo_text_extents_t extents;
      cairo_text_extents(cairo, label, &extents);
      cairo_set_source_rgb(cairo, 0.1, 0.1, 0.1);
      cairo_move_to(cairo, (target.width - extents.width) / 2 - extents.x_bearing,
                    (target.height - extents.height) / 2 - extents.y_bearing);
      cairo_show_text(cairo, label);
      return 0;
    }
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

}  // namespace

namespace quibcore::display {

void Created(HWND window) {
  WindowFacts facts;
  if (!FactsOf(window, facts)) return;
  if (facts.parent) {
    Hold hold(g_lock);
    if (!g_shown.count(facts.parent)) return;  // the parent is not on the display: nor is this one
  } else if (!(facts.style & WS_VISIBLE)) {
    return;
  }
  Realize(window, true);
}

void VisibilityChanged(HWND window, bool visible) {
  const Shown* shown = nullptr;
  if (visible) {
    shown = Realize(window, true);
  } else {
    Hold hold(g_lock);
    if (auto it = g_shown.find(window); it != g_shown.end()) shown = &it->second;
  }
  if (!shown) return;
  Connection* c = shown->connection;
  if (c->broken) return;
  if (visible)
    XMapWindow(c->display, shown->xid);
  else
    XUnmapWindow(c->display, shown->xid);
  Flush(c);
}

bool Paint(HWND window) {
  Connection* c;
  ::Window xid;
  {
    Hold hold(g_lock);
    auto it = g_shown.find(window);
    if (it == g_shown.end() || it->second.connection->broken) return false;
    c = it->second.connection;
    xid = it->second.xid;
  }
  if (c->thread == GetCurrentThreadId()) {
    PaintNow(window);
  } else {
    XClearArea(c->display, xid, 0, 0, 0, 0, True);  // an exposure, painted on the owner's thread
    Flush(c);
  }
  return true;
}

void Destroyed(HWND window) {
  Hold hold(g_lock);
  g_titles.erase(window);
  auto it = g_shown.find(window);
  if (it == g_shown.end()) return;
  Connection* c = it->second.connection;
  ::Window xid = it->second.xid;
  g_shown.erase(it);
  if (c->broken) return;
  XDestroyWindow(c->display, xid);
  Flush(c);
}

std::optional<int> MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT style) {
  Connection* c = ThreadConnection(true);
  if (!c || c->broken) return std::nullopt;
  Box box;
  box.lines = Lines(ToUtf8(text.c_str(), text.size()));
  box.icon = style & 0xF0;
  if (box.icon != MB_ICONHAND && box.icon != MB_ICONQUESTION && box.icon != MB_ICONEXCLAMATION &&
      box.icon != MB_ICONASTERISK)
    box.icon = 0;
  box.buttons = {{IDOK, "OK"}};
  if ((style & 0x0F) == MB_OKCANCEL) {
    box.buttons.push_back({IDCANCEL, "Cancel"});
    box.cancelResult = IDCANCEL;
  }

  // Its size from the text, measured with the font it is drawn with.
  double textWidth = 0;
  {
    cairo_surface_t* scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cairo = cairo_create(scratch);
    SelectFont(cairo, 13);
    for (const std::string& line : box.lines) {
      cairo_text_extents_t extents;
      cairo_text_extents(cairo, line.c_str(), &extents);
      textWidth = std::max(textWidth, extents.x_advance);
    }
    cairo_destroy(cairo);
    cairo_surface_destroy(scratch);
  }
  int buttonsWidth = static_cast<int>(box.buttons.size()) * (kButtonWidth + 8) - 8;
  int textHeight = std::max(kLine * static_cast<int>(box.lines.size()), box.icon ? kIcon : 0);
  int width = std::max({static_cast<int>(std::ceil(textWidth)) + 2 * kMargin + (box.icon ? kIcon + kMargin : 0),
                        buttonsWidth + 2 * kMargin, 220});
  width = std::min(width, 1600);
  int height = kMargin + textHeight + kMargin + kButtonHeight + kMargin;
  int screen = DefaultScreen(c->display);
  int x = std::max(0, (DisplayWidth(c->display, screen) - width) / 2);
  int y = std::max(0, (DisplayHeight(c->display, screen) - height) / 2);

  HWND window = CreateWindowWithProc(&BoxProc, 0, x, y, width, height, 0, 0);
  if (!window) return std::nullopt;
  {
    Hold hold(g_lock);
    g_titles[window] = ToUtf8(caption.c_str(), caption.size());
  }
  SetWindowLongPtrW(window, GWL_USERDATA, reinterpret_cast<LONG_PTR>(&box));
  int buttonX = (width - buttonsWidth) / 2;
  for (const BoxButton& b : box.buttons) {
    HWND button = CreateWindowWithProc(&BoxButtonProc, WS_CHILD | WS_VISIBLE, buttonX, height - kMargin - kButtonHeight,
                                       kButtonWidth, kButtonHeight, window, static_cast<UINT>(b.id));
    {
      Hold hold(g_lock);
      g_titles[button] = b.label;  // names the button's X window, for whoever looks for it
    }
    buttonX += kButtonWidth + 8;
  }
  ShowWindow(window, SW_SHOW);
  if (!IsOnDisplay(window)) {  // the display went away meanwhile: the box is shown headless
    SetWindowLongPtrW(window, GWL_USERDATA, 0);
    DestroyWindow(window);
    return std::nullopt;
  }
  {
    Hold hold(g_lock);
    auto ownerShown = g_shown.find(owner);
    auto boxShown = g_shown.find(window);
    if (owner && ownerShown != g_shown.end() && boxShown != g_shown.end() && ownerShown->second.connection == c)
      XSetTransientForHint(c->display, boxShown->second.xid, ownerShown->second.xid);
  }
  UpdateWindow(window);

  {
    Hold hold(g_lock);
    g_boxes.push_back(window);
  }
  // The box's own loop: every message of the thread is dispatched meanwhile.
  while (!box.done && IsWindow(window)) {
    MSG message;
    BOOL got = GetMessageW(&message, 0, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));  // for the caller's loop
      break;
    }
    if (got < 0) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  {
    Hold hold(g_lock);
    std::erase(g_boxes, window);
  }
  if (IsWindow(window)) {
    SetWindowLongPtrW(window, GWL_USERDATA, 0);
    DestroyWindow(window);
  }
  return box.result;
}

}  // namespace quibcore::display

// ---- Exports ----------------------------------------------------------------

namespace quibcore {

PaintTarget PaintTargetOf(HWND window) {
  for (auto it = t_painting.rbegin(); it != t_painting.rend(); ++it)
    if (it->window == window) return it->target;
  return PaintTarget{nullptr, 0, 0};
}

BOOL IsOnDisplay(HWND window) {
  Hold hold(g_lock);
  auto it = g_shown.find(window);
  return it != g_shown.end() && !it->second.connection->broken ? TRUE : FALSE;
}

void InvalidateWindow(HWND window) {
  Hold hold(g_lock);
  auto it = g_shown.find(window);
  if (it == g_shown.end() || it->second.connection->broken) return;
  XClearArea(it->second.connection->display, it->second.xid, 0, 0, 0, 0, True);
  Flush(it->second.connection);
}

}  // namespace quibcore

namespace quibtest {

unsigned long DisplayWindowOf(HWND window) {
  Hold hold(g_lock);
  auto it = g_shown.find(window);
  return it == g_shown.end() ? 0 : it->second.xid;
}

void CloseDisplay() {
  if (Connection* c = ThreadConnection(false)) Forget(c);
}

}  // namespace quibtest
