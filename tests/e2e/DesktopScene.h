// What the end-to-end test shows on its X display and sees of the input replayed into it: four
// windows filling the quarters of the screen in red, green, blue and white, each with a 16x16
// cursor whose hotspot is (3, 5), and the key, button and motion events that reach them.
//
// One thread (the test's) uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

typedef struct _XDisplay Display;

namespace e2e {

class DesktopScene {
 public:
  struct Colour {
    int r, g, b;
  };
  // The colours of the quarters: top left, top right, bottom left, bottom right.
  static constexpr Colour kQuarters[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  static constexpr int kCursorSize = 16;
  static constexpr int kHotspotX = 3;
  static constexpr int kHotspotY = 5;

  struct Event {
    enum Type { kNone, kKeyPress, kKeyRelease, kButtonPress, kMotion } type = kNone;
    unsigned detail = 0;  // keycode or button
    int x = 0, y = 0;     // on the screen
  };

  // Opens the display, puts the windows up and waits until they are shown; null when it cannot.
  static std::unique_ptr<DesktopScene> Show(const std::string& display, std::string* error);
  ~DesktopScene();
  DesktopScene(const DesktopScene&) = delete;
  DesktopScene& operator=(const DesktopScene&) = delete;

  // Waits for the next event of that type (others are passed over); kNone after timeoutMs.
  Event WaitFor(Event::Type type, int timeoutMs);
  // The keycode of a key symbol's name ("a", "Shift_L").
  unsigned Keycode(const char* keysymName) const;
  // The keycodes held down now, as "38 50" ("" when none).
  std::string KeysDown() const;

 private:
  explicit DesktopScene(Display* display) : display_(display) {}

  Display* display_;
};

}  // namespace e2e
