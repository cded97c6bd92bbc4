/*
 * Turns Windows text attributes into ANSI SGR escapes and writes them to stdout only when stdout
 * is a terminal. The first colour written registers an atexit reset. A namespace-scope initializer
 * switches stdout to line buffering before main runs.
 */
#include "platform/Console.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace platform {
namespace {

// Red, green and blue bits (4, 2, 1 on Windows) in ANSI order (1, 2, 4).
int AnsiIndex(uint16_t bits) {
  // For example, kForegroundRed | kForegroundGreen gives 1 | 2 = 3, which becomes code 33.
  return ((bits & kForegroundRed) ? 1 : 0) | ((bits & kForegroundGreen) ? 2 : 0) |
         ((bits & kForegroundBlue) ? 4 : 0);
}

// This is set only once a colour has been written, so programs that never colour print no reset at
// exit.
std::atomic<bool> colour_used{false};

void ResetTerminalColour() {
  if (colour_used && StdoutIsTerminal()) {
    std::fputs("\x1b[0m", stdout);
    std::fflush(stdout);
  }
}

// Before main and before anything is printed: stdio would otherwise buffer a pipe's output fully.
const bool kLineBuffered = std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ) == 0;

}  // namespace

std::string ConsoleColourEscape(uint16_t attribute) {
  std::string escape = "\x1b[0";
  const int foreground = AnsiIndex(attribute);
  // The leading 0 clears earlier attributes. A foreground code is always written: 30 to 37, or 90
  // to 97 with intensity.
  escape += ";" + std::to_string((attribute & kForegroundIntensity ? 90 : 30) + foreground);
  const int background = AnsiIndex(static_cast<uint16_t>(attribute >> 4));
  // No background code is written for plain black, so the terminal's own background shows through.
  if (background != 0 || (attribute & kBackgroundIntensity)) {
    escape += ";" + std::to_string((attribute & kBackgroundIntensity ? 100 : 40) + background);
  }
  if (attribute & kUnderscore)
    escape += ";4";
  if (attribute & kReverseVideo)
    escape += ";7";
  return escape + "m";
}

bool StdoutIsTerminal() {
  return isatty(STDOUT_FILENO) == 1;
}

void SetConsoleTextColour(uint16_t attribute) {
  (void)kLineBuffered;
  if (!StdoutIsTerminal())
    return;
  // exchange makes sure atexit is registered once, even if threads race on the first colour.
  if (!colour_used.exchange(true))
    std::atexit(ResetTerminalColour);
  std::fputs(ConsoleColourEscape(attribute).c_str(), stdout);
}

}  // namespace platform
