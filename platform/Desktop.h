// The shell's desktop as the app mode drives it: the wallpaper (SystemParametersInfoW with
// SPI_SETDESKWALLPAPER), the taskbar windows "Shell_TrayWnd" and "Button" (FindWindowW,
// ShowWindow) and the drive mask (GetLogicalDrives).
//
// The state is kept under the platform root: "desktop/wallpaper" holds the picture's path, and
// "desktop/taskbar" holds "shown" or "hidden" while the shell runs (no file: no shell, hence no
// taskbar window). Tests and the shell stand-in write the taskbar file.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Sets the desktop wallpaper; false with the last error when the state cannot be written.
bool SetDesktopWallpaper(const std::string& path);
std::string DesktopWallpaper();

// Whether the shell's taskbar window exists, and showing or hiding it (and its start button).
bool TaskbarWindowExists();
void ShowTaskbarWindows(bool show);
// "shown", "hidden", or empty without a shell.
std::string TaskbarState();
// Records that the shell runs with its taskbar shown (for the shell stand-in and tests).
bool SetTaskbarState(const std::string& state);

// The drives present, one bit a letter (bit 0 for A:): the one file system shows as C:.
uint32_t LogicalDrives();

}  // namespace platform
