/*
 * Puts four override-redirect windows on an X display, one per screen quarter, and reads back the
 * input that reaches them. Show opens the connection, builds one cursor that all four windows
 * share, maps the windows and blocks until each has been exposed. WaitFor drains the same
 * connection's event queue into the small Event record, while Keycode and KeysDown ask the server
 * directly. The destructor closes the connection, and the server removes the windows with it.
 */
#include "tests/e2e/DesktopScene.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>

namespace e2e {

// Gives the array storage for the reference bound to it below; from C++17 on the constexpr member
// is already inline.
constexpr DesktopScene::Colour DesktopScene::kQuarters[4];

std::unique_ptr<DesktopScene> DesktopScene::Show(const std::string& name, std::string* error) {
  Display* display = XOpenDisplay(name.c_str());
  if (!display) {
    *error = "cannot open display " + name;
    return nullptr;
  }
  std::unique_ptr<DesktopScene> scene(new DesktopScene(display));
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen);
  const int height = DisplayHeight(display, screen);

  // The cursor: a filled 16x16 square (the mask covers it all).
  char bits[kCursorSize * kCursorSize / 8];
  // The 32 bytes hold 16x16 bits. With every bit set, and the same bitmap used as both source and
  // mask, the whole square takes the foreground colour, black.
  for (char& b : bits)
    b = static_cast<char>(0xFF);
  Pixmap shape = XCreateBitmapFromData(display, root, bits, kCursorSize, kCursorSize);
  XColor black{}, white{};
  white.red = white.green = white.blue = 0xFFFF;
  Cursor cursor = XCreatePixmapCursor(display, shape, shape, &black, &white, kHotspotX, kHotspotY);
  // The cursor keeps its own copy of the shape, so the bitmap can be freed at once.
  XFreePixmap(display, shape);

  for (int i = 0; i < 4; ++i) {
    const Colour& c = kQuarters[i];
    XSetWindowAttributes attributes{};
    // Packs the colour as 0xRRGGBB; for example, green {0, 255, 0} becomes 0x00FF00.
    attributes.background_pixel = (static_cast<unsigned long>(c.r) << 16) |
                                  (static_cast<unsigned long>(c.g) << 8) |
                                  static_cast<unsigned long>(c.b);
    attributes.override_redirect = True;
    attributes.cursor = cursor;
    attributes.event_mask =
        KeyPressMask | KeyReleaseMask | ButtonPressMask | PointerMotionMask | ExposureMask;
    // Column i % 2 and row i / 2 follow kQuarters' order: i = 1 lands at (width/2, 0), the top
    // right, and i = 2 at (0, height/2), the bottom left.
    const Window window =
        XCreateWindow(display, root, (i % 2) * width / 2, (i / 2) * height / 2, width / 2,
                      height / 2, 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWBackPixel | CWOverrideRedirect | CWCursor | CWEventMask, &attributes);
    XMapWindow(display, window);
  }
  // A held key then gives one press and one release, not a stream of repeats.
  XAutoRepeatOff(display);
  XSync(display, False);
  // Shown once every window has been exposed.
  int exposed = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // An Expose with count 0 is the last of its series, so each exposure is counted once. The poll
  // wakes on new X data, or after 100 ms to recheck the deadline.
  while (exposed < 4 && std::chrono::steady_clock::now() < deadline) {
    while (XPending(display) > 0 && exposed < 4) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == Expose && event.xexpose.count == 0)
        ++exposed;
    }
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    if (exposed < 4)
      poll(&p, 1, 100);
  }
  if (exposed < 4) {
    *error = "the windows were not shown";
    return nullptr;
  }
  return scene;
}

DesktopScene::~DesktopScene() {
  XCloseDisplay(display_);
}

// Events of other types, and X events outside the four kinds, are consumed and dropped. A timeout
// of 0 still drains what is queued before it returns kNone.
DesktopScene::Event DesktopScene::WaitFor(Event::Type type, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    while (XPending(display_) > 0) {
      XEvent x;
      XNextEvent(display_, &x);
      Event event;
      if (x.type == KeyPress || x.type == KeyRelease) {
        event.type = x.type == KeyPress ? Event::kKeyPress : Event::kKeyRelease;
        event.detail = x.xkey.keycode;
        event.x = x.xkey.x_root;
        event.y = x.xkey.y_root;
      } else if (x.type == ButtonPress) {
        event.type = Event::kButtonPress;
        event.detail = x.xbutton.button;
        event.x = x.xbutton.x_root;
        event.y = x.xbutton.y_root;
      } else if (x.type == MotionNotify) {
        event.type = Event::kMotion;
        event.x = x.xmotion.x_root;
        event.y = x.xmotion.y_root;
      }
      if (event.type == type)
        return event;
    }
    // The time left is recomputed on each pass, so a stream of unwanted events cannot stretch the
    // wait past the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0)
      return Event();
    pollfd p{ConnectionNumber(display_), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}

unsigned DesktopScene::Keycode(const char* keysymName) const {
  return XKeysymToKeycode(display_, XStringToKeysym(keysymName));
}

std::string DesktopScene::KeysDown() const {
  char keys[32];
  XQueryKeymap(display_, keys);
  std::string down;
  for (int code = 0; code < 256; ++code) {
    // XQueryKeymap gives one bit per keycode; keycode 38, for example, is bit 6 of byte 4.
    if (keys[code / 8] & (1 << (code % 8)))
      down += (down.empty() ? "" : " ") + std::to_string(code);
  }
  return down;
}

}  // namespace e2e
