/*
 * Reads the arguments from left to right: each flag stands alone, and each other option takes the
 * next argument as its value. The first bad one stops parsing with a message, and the fields set
 * before it stay set. A repeated option keeps its last value. Numbers go through ParseCount, and
 * sizes go through CheckSize. DemoUsage builds its ranges from the same constants, so the help
 * text and the checks agree.
 */
#include "tools/demo/DemoOptions.h"

#include <cstdlib>

namespace demo {

namespace {

// A whole decimal number without sign or spaces, small enough for an int.
bool ParseCount(const std::string& text, long* value) {
  // Nine digits at most keeps the value below 1,000,000,000, so strtol cannot overflow and the
  // later int casts are exact. "", "+5" and "-5" all fail here.
  if (text.empty() || text.size() > 9)
    return false;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
  }
  *value = std::strtol(text.c_str(), nullptr, 10);
  return true;
}

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The split is at the first lowercase 'x'. "1280x720" gives 1280 and 720. "1280X720" and
// "1280x720x1" fail, because the rest after the 'x' is not digits.
bool CheckSize(const std::string& text, DemoOptions* options, std::string* error) {
  const size_t x = text.find('x');
  long width = 0;
  long height = 0;
  if (x == std::string::npos || !ParseCount(text.substr(0, x), &width) ||
      !ParseCount(text.substr(x + 1), &height)) {
    *error = "--size " + Quoted(text) + " is not WIDTHxHEIGHT (for example 1280x720)";
    return false;
  }
  const std::string range = "each side even, " + std::to_string(kMinWidth) + ".." +
                            std::to_string(kMaxSide) + " wide and " + std::to_string(kMinHeight) +
                            ".." + std::to_string(kMaxSide) + " high";
  // Bounds and evenness are checked before the pixel count. 1281x720 fails here on the odd width,
  // and 8192x8192 passes here but fails below.
  if (width < kMinWidth || height < kMinHeight || width > kMaxSide || height > kMaxSide ||
      width % 2 != 0 || height % 2 != 0) {
    *error = "--size " + text + " is not allowed: " + range;
    return false;
  }
  // The sides are at most 8192, so the product (at most 67,108,864) fits a long. 3840x2160 =
  // 8,294,400 passes; 4096x2400 = 9,830,400 fails.
  if (width * height > kMaxPixels) {
    *error = "--size " + text + " has " + std::to_string(width * height) +
             " pixels; the H.264 encoder takes at most " + std::to_string(kMaxPixels) +
             " (4096x2304, 3840x2160, 2304x4096, ...)";
    return false;
  }
  // Written only after every check, so a rejected --size leaves the earlier width and height in
  // place.
  options->width = static_cast<int>(width);
  options->height = static_cast<int>(height);
  return true;
}

}  // namespace

std::string DemoUsage() {
  return "usage: tools/demo.sh [--interactive] [--seconds N] [--fps 30|60] [--size WxH]\n"
         "                     [--server-ini FILE]\n"
         "  --interactive     keep the session up for your own browser until Ctrl-C\n"
         "  --seconds N       length of the driven session, " +
         std::to_string(kMinSeconds) + ".." + std::to_string(kMaxSeconds) +
         " (default 20)\n"
         "  --fps 30|60       frames a second (the server's videomode; default 30)\n"
         "  --size WxH        the desktop and the picture, each side even, " +
         std::to_string(kMinWidth) + ".." + std::to_string(kMaxSide) + " by " +
         std::to_string(kMinHeight) + ".." + std::to_string(kMaxSide) +
         ", at most 4096x2304 pixels (default 1280x720)\n"
         "  --server-ini FILE your Server.ini: its settings (TURN, STUN, media ports, ...) reach\n"
         "                    the demo's server; the demo sets only videomode and the telemetry\n"
         "                    keys for its own telemetry service\n";
}

bool ParseDemoOptions(const std::vector<std::string>& arguments,
                      DemoOptions* options,
                      std::string* error) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    if (name == "--interactive") {
      options->interactive = true;
      continue;
    }
    // Help does not end parsing: a wrong option after it still returns false, and OptionsCheck
    // then exits with 2 without printing the usage.
    if (name == "-h" || name == "--help") {
      options->help = true;
      continue;
    }
    // A value given without its option, such as a lone "30", also ends up here.
    if (name != "--seconds" && name != "--fps" && name != "--size" && name != "--server-ini") {
      *error = "unknown option " + Quoted(name) + " (tools/demo.sh --help lists them)";
      return false;
    }
    if (i + 1 >= arguments.size()) {
      *error = name + " needs a value (tools/demo.sh --help)";
      return false;
    }
    // The increment consumes the value, so it is never read as an option. "--server-ini --fps"
    // sets serverIni to "--fps".
    const std::string& value = arguments[++i];
    long number = 0;
    if (name == "--seconds") {
      if (!ParseCount(value, &number) || number < kMinSeconds || number > kMaxSeconds) {
        *error = "--seconds " + Quoted(value) + " is not allowed: a whole number of seconds from " +
                 std::to_string(kMinSeconds) + " to " + std::to_string(kMaxSeconds) +
                 " (the browser needs a few seconds to connect, click and type)";
        return false;
      }
      options->seconds = static_cast<int>(number);
    } else if (name == "--fps") {
      // Leading zeros pass ParseCount, so "060" is taken as 60.
      if (!ParseCount(value, &number) || (number != 30 && number != 60)) {
        *error = "--fps " + Quoted(value) +
                 " is not allowed: 30 or 60 (the frame rates the server's videomode offers)";
        return false;
      }
      options->fps = static_cast<int>(number);
    } else if (name == "--size") {
      if (!CheckSize(value, options, error))
        return false;
    } else {
      // Only emptiness is checked here; ServerIniProblem reads the file's values.
      if (value.empty()) {
        *error = "--server-ini needs a file";
        return false;
      }
      options->serverIni = value;
    }
  }
  return true;
}

}  // namespace demo
