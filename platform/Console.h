// Console output (SetConsoleTextAttribute on Windows). Standard output is line-buffered in every
// program that uses this facility, so lines reach a pipe or a log reader as they are printed.
// Colours are Windows console text attributes; they become ANSI escapes only when standard
// output is a terminal, so files and pipes receive plain text.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Windows console text attribute bits.
enum : uint16_t {
  kForegroundBlue = 0x0001,
  kForegroundGreen = 0x0002,
  kForegroundRed = 0x0004,
  kForegroundIntensity = 0x0008,
  kBackgroundBlue = 0x0010,
  kBackgroundGreen = 0x0020,
  kBackgroundRed = 0x0040,
  kBackgroundIntensity = 0x0080,
  kReverseVideo = 0x4000,
  kUnderscore = 0x8000,
};

// Sets the colour of what is printed next on standard output (through stdio). Does nothing when
// standard output is not a terminal. A terminal gets its default colours back when the program
// exits normally.
void SetConsoleTextColour(uint16_t attribute);

// The ANSI escape for an attribute: black background stays the terminal's own background.
std::string ConsoleColourEscape(uint16_t attribute);

// Whether standard output is a terminal (checked at every call: it may be redirected).
bool StdoutIsTerminal();

}  // namespace platform
