// A user at an X display, for tests that drive a program's window from outside: pictures of the
// whole screen and clicks of the first pointer button sent through the XTEST extension, so they
// reach whichever window lies under the pointer as real input does. Used by one thread.
#pragma once

#include <QImage>
#include <QPoint>
#include <memory>
#include <string>

struct _XDisplay;

namespace updater {

class XScreen {
 public:
  // Null when the display cannot be opened or offers no XTEST.
  static std::unique_ptr<XScreen> Open(const std::string& display);
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  // The root window as it shows now (RGB32); null when it cannot be read.
  QImage Grab();

  // Moves the pointer to `at` (screen coordinates) and presses and releases the first button
  // there; true once the server has taken the events.
  bool Click(const QPoint& at);

 private:
  explicit XScreen(_XDisplay* display) : display_(display) {}

  _XDisplay* display_;
};

}  // namespace updater
