// The display stand-in: the primary display's modes, its current mode and mode changes
// (EnumDisplaySettingsW, GetSystemMetrics SM_CXSCREEN/SM_CYSCREEN, ChangeDisplaySettingsW).
//
// The state is the file "display.cfg" in the platform root, which tests write. One entry a line:
//   mode <width> <height> <refresh Hz> [<bits per pixel>]     a mode the display offers
//   current <width> <height> <refresh Hz> [<bits per pixel>]  the mode in use
// Bits per pixel default to 32; lines starting with '#' and lines that do not parse are ignored.
// Without the file (or without a usable mode in it) the display is 1920x1080 at 60 Hz with a
// list of common sizes. A mode change rewrites the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct DisplayMode {
  uint32_t width;
  uint32_t height;
  uint32_t refreshHz;
  uint32_t bitsPerPixel;
};

bool operator==(const DisplayMode& a, const DisplayMode& b);

// Which fields of a mode change request are set (the DEVMODE dmFields bits).
enum : uint32_t {
  kDmBitsPerPel = 0x00040000,
  kDmPelsWidth = 0x00080000,
  kDmPelsHeight = 0x00100000,
  kDmDisplayFrequency = 0x00400000,
};

struct DisplayModeRequest {
  uint32_t fields;  // kDm* bits; fields not named keep the current mode's value
  uint32_t width;
  uint32_t height;
  uint32_t refreshHz;
  uint32_t bitsPerPixel;
};

// ChangeDisplaySettings results.
enum DisplayChangeResult : int32_t {
  kDispChangeSuccessful = 0,
  kDispChangeFailed = -1,
  kDispChangeBadMode = -2,
  kDispChangeBadParam = -5,
};

// The display's state as read from its file.
struct DisplayState {
  std::vector<DisplayMode> modes;  // in the order of the file, the current mode among them
  DisplayMode current;
};

// Parses the text of display.cfg; the defaults fill what the text does not give.
DisplayState ParseDisplayState(const std::string& text);

// The text of display.cfg for a state.
std::string FormatDisplayState(const DisplayState& state);

// The display's state now (the file under the platform root, or the defaults).
DisplayState ReadDisplayState();

// EnumDisplaySettings(null, index): the index-th mode; false past the last one.
bool EnumDisplayMode(uint32_t index, DisplayMode* mode);

// EnumDisplaySettings(null, ENUM_CURRENT_SETTINGS).
bool GetCurrentDisplayMode(DisplayMode* mode);

// GetSystemMetrics(SM_CXSCREEN) and (SM_CYSCREEN): the current mode's size.
int GetScreenWidth();
int GetScreenHeight();

// ChangeDisplaySettings(request, 0): switches to the offered mode that matches the request (a
// refresh rate or depth that is not requested keeps the current one when the new size offers it,
// else the highest offered). kDispChangeBadMode when no mode matches, kDispChangeBadParam for a
// request without fields, kDispChangeFailed when the state cannot be written.
int32_t ChangeDisplayMode(const DisplayModeRequest& request);

}  // namespace platform
