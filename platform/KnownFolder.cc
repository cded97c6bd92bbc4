/*
 * Builds the per-user data folder from an absolute $XDG_DATA_HOME, else from the home folder
 * ($HOME, then the user database) plus "/.local/share".
 */
#include "platform/KnownFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/LastError.h"

namespace platform {

std::string LocalAppDataFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/')
    return data;
  std::string home;
  if (const char* variable = std::getenv("HOME"); variable && variable[0] == '/') {
    home = variable;
  } else if (const passwd* entry = getpwuid(getuid());
             entry && entry->pw_dir && entry->pw_dir[0] == '/') {
    home = entry->pw_dir;
  }
  if (home.empty()) {
    SetLastError(kErrorFileNotFound);
    return std::string();
  }
  // Trailing slashes are dropped and a home of "/" becomes empty, so "/home/a//" gives
  // "/home/a/.local/share" and "/" gives "/.local/share".
  while (home.size() > 1 && home.back() == '/')
    home.pop_back();
  return (home == "/" ? std::string() : home) + "/.local/share";
}

}  // namespace platform
