// An X server of the test's own: Xvfb with one screen, on a display number it picks itself (or
// one the test names), stopped by its pid when the object ends.
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

class XvfbServer {
 public:
  // The screen is width x height at 24 bits.
  explicit XvfbServer(int width = 640, int height = 480) : width_(width), height_(height) {}
  ~XvfbServer() { Stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts Xvfb on a free display number, or on `display` when it is given, and returns once it
  // accepts clients (it writes its display number then; 15 s at most). False with the reason in
  // *error when it cannot.
  bool Start(std::string* error, int display = -1);
  // Ends the server and reaps it; nothing when none runs.
  void Stop();

  // ":N", the value for DISPLAY.
  std::string Display() const { return ":" + std::to_string(display_); }
  int Number() const { return display_; }

 private:
  int width_;
  int height_;
  pid_t pid_ = -1;
  int display_ = -1;
};

}  // namespace testing_support
