/*
 * Keeps desktop state as one-line files in the platform's "desktop" folder. Setters write the
 * value followed by a newline, and getters read back the first line. Showing or hiding the taskbar
 * writes only when a taskbar file already exists.
 */
#include "platform/Desktop.h"

#include <fstream>
#include <sstream>

#include "platform/LastError.h"
#include "platform/PlatformRoot.h"

namespace platform {
namespace {

std::string StatePath(const char* name) {
  std::string folder = PlatformFolder("desktop");
  return folder.empty() ? std::string() : folder + "/" + name;
}

// A missing folder or file reads as empty, which TaskbarWindowExists treats as no shell.
std::string ReadState(const char* name) {
  std::ifstream in(StatePath(name));
  std::string text;
  std::getline(in, text);
  return text;
}

bool WriteState(const char* name, const std::string& text) {
  std::string path = StatePath(name);
  if (path.empty())
    return false;
  std::ofstream out(path, std::ios::trunc);
  out << text << "\n";
  // Any stream failure, whether in opening or writing, is reported as access denied.
  if (!out) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  return true;
}

}  // namespace

bool SetDesktopWallpaper(const std::string& path) {
  return WriteState("wallpaper", path);
}

std::string DesktopWallpaper() {
  return ReadState("wallpaper");
}

bool TaskbarWindowExists() {
  return !TaskbarState().empty();
}

void ShowTaskbarWindows(bool show) {
  // Nothing is created without an existing state, so hiding the taskbar never makes a shell
  // appear.
  if (TaskbarWindowExists())
    WriteState("taskbar", show ? "shown" : "hidden");
}

std::string TaskbarState() {
  return ReadState("taskbar");
}

bool SetTaskbarState(const std::string& state) {
  return WriteState("taskbar", state);
}

uint32_t LogicalDrives() {
  // Only bit 2 is set, since 'C' - 'A' is 2, giving 0x4.
  return 1u << ('C' - 'A');
}

}  // namespace platform
