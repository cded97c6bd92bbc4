/*
 * Makes the fixture's temp folder and points the root variable at it, and finds the running
 * program's folder from /proc/self/exe.
 */
#include "platform/tests/support/ScopedPlatformRoot.h"

#include <unistd.h>

#include <climits>

#include "platform/PlatformRoot.h"

namespace platform {
namespace test {

// Member order matters: folder_ is built first, so its path exists when variable_ names it.
ScopedPlatformRoot::ScopedPlatformRoot()
    : folder_("tolvane-test-"), variable_(kPlatformRootVariable, folder_.path()) {}

std::string TestProgramFolder() {
  char buf[PATH_MAX];
  // readlink writes no terminating null, so n bounds the copy; when no '/' is found, npos + 1
  // wraps to 0 and the result is empty.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0)
    return std::string();
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.find_last_of('/') + 1);
}

}  // namespace test
}  // namespace platform
