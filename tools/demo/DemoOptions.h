// The demo's command line. A value that is wrong is named with what is allowed, before anything
// starts; so is a desktop size that the X display or the video module's H.264 encoder cannot
// take (each side even, 320..8192 by 240..8192, at most 4096x2304 = 9,437,184 pixels: the
// encoder's level 5.2 limit).
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace demo {

struct DemoOptions {
  bool interactive = false;
  bool help = false;
  int seconds = 20;  // length of the driven session, at least kMinSeconds
  int fps = 30;      // 30 or 60
  int width = 1280;
  int height = 720;
  std::string serverIni;  // a user's Server.ini whose settings the demo's server gets ("": none)
};

constexpr int kMinSeconds = 5;
constexpr int kMaxSeconds = 86400;
constexpr int kMinWidth = 320;
constexpr int kMinHeight = 240;
constexpr int kMaxSide = 8192;
constexpr long kMaxPixels = 4096L * 2304;

// Reads the arguments after the program's name. False with one line in *error that names the
// option, the value and what is allowed.
bool ParseDemoOptions(const std::vector<std::string>& arguments,
                      DemoOptions* options,
                      std::string* error);

// The usage text (several lines, ending with a line break).
std::string DemoUsage();

}  // namespace demo
