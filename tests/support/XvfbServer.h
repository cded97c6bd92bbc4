// An X server of the test's own: Xvfb with one screen, stopped by its pid when the object ends.
//
// Each object holds a display number of its own from its first start until it ends, so a test
// can take its X server away (Stop) and bring it back (Start) on the same number while other
// tests start theirs. Numbers come from a range that Xvfb's own choice of a free number
// (-displayfd, lowest free from 0) never reaches while fewer than a thousand servers run, and
// objects in all processes of the machine share the range through DisplayNumberLock, which
// leaves no file and lets go with the object or with its process, however that ends. What a
// killed Xvfb leaves (its /tmp/.X<n>-lock and socket) the next Xvfb on that number replaces.
// Not for use from several threads at once.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/DisplayNumberLock.h"

namespace testing_support {

class XvfbServer {
 public:
  // The screen is width x height at 24 bits.
  explicit XvfbServer(int width = 640, int height = 480) : width_(width), height_(height) {}
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts Xvfb and returns once it accepts clients (15 s at most). The first start takes a
  // number (one that an X server outside this scheme holds is passed over); a start after Stop
  // comes back on that number, which nothing else can have taken meanwhile. False with the reason
  // in *error when it cannot.
  bool Start(std::string* error);
  // Ends the server and reaps it (its lock and socket are gone then); the object keeps its
  // number. Nothing when none runs.
  void Stop();

  // ":N", the value for DISPLAY.
  std::string Display() const { return ":" + std::to_string(Number()); }
  int Number() const { return number_.number(); }

 private:
  // Runs Xvfb on `display`: true once it reports the number it listens on.
  bool Run(int display, std::string* error);

  int width_;
  int height_;
  pid_t pid_ = -1;
  DisplayNumberLock number_;  // held from the first start on
};

}  // namespace testing_support
