#include "platform/PlatformRoot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/LastError.h"

namespace platform {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The default folder is shared ground (/tmp): it must be a real folder of ours that no one else
// can write to, or another user could plant the machine state.
bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return false;
  return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

std::string DefaultRoot() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && IsFolder(runtime)) {
    return std::string(runtime) + "/tolvane";
  }
  return "/tmp/tolvane-" + std::to_string(geteuid());
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

}  // namespace

bool CreateFolderTree(const std::string& path, unsigned mode) {
  if (path.empty())
    return false;
  if (IsFolder(path))
    return true;
  const auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !CreateFolderTree(path.substr(0, slash), mode)) {
    return false;
  }
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  return IsFolder(path);
}

std::string PlatformRoot() {
  const char* chosen = std::getenv(kPlatformRootVariable);
  if (chosen != nullptr && chosen[0] != '\0') {
    // A folder that the caller named: trusted as given, only created when missing.
    std::string root = WithoutTrailingSlashes(chosen);
    if (!CreateFolderTree(root, 0700))
      return std::string();
    return root;
  }
  const std::string root = DefaultRoot();
  if (mkdir(root.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastError(ErrorFromErrno(errno));
    return std::string();
  }
  if (!IsPrivateFolder(root)) {
    SetLastError(kErrorAccessDenied);
    return std::string();
  }
  return root;
}

std::string PlatformFolder(const std::string& relative) {
  const std::string root = PlatformRoot();
  if (root.empty())
    return std::string();
  if (relative.empty())
    return root;
  const std::string path = root + "/" + relative;
  if (!CreateFolderTree(path, 0700))
    return std::string();
  return path;
}

}  // namespace platform
