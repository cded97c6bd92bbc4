#include "platform/ProgramFolder.h"

#include <limits.h>
#include <unistd.h>

namespace platform {

std::string FolderOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos)
    return std::string();
  return path.substr(0, slash + 1);
}

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path));
  if (length <= 0 || length >= static_cast<ssize_t>(sizeof(path)))
    return std::string();
  // A replaced program reads as "<path> (deleted)"; its folder is still the right one.
  return FolderOfPath(std::string(path, static_cast<size_t>(length)));
}

}  // namespace platform
