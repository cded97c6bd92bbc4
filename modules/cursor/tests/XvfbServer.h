// An X server of the test's own: Xvfb on a display number it picks itself, stopped by its pid.
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_cursor {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer() { Stop(); }

  // Starts Xvfb on a free display number, or on `display` when it is given, and returns once it
  // listens (it writes its display number when ready).
  bool Start(std::string* error, int display = -1);
  void Stop();

  std::string Display() const { return ":" + std::to_string(display_); }
  int Number() const { return display_; }

 private:
  pid_t pid_ = -1;
  int display_ = -1;
};

}  // namespace testing_cursor
