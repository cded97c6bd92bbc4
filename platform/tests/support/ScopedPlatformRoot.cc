#include "platform/tests/support/ScopedPlatformRoot.h"

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "platform/PlatformRoot.h"

namespace platform {
namespace testing {

ScopedPlatformRoot::ScopedPlatformRoot() {
  if (const char* old = getenv(kPlatformRootVariable)) {
    hadPrevious_ = true;
    previous_ = old;
  }
  char templ[] = "/tmp/tolvane-test-XXXXXX";
  if (mkdtemp(templ) != nullptr) path_ = templ;
  setenv(kPlatformRootVariable, path_.c_str(), 1);
}

ScopedPlatformRoot::~ScopedPlatformRoot() {
  if (hadPrevious_) {
    setenv(kPlatformRootVariable, previous_.c_str(), 1);
  } else {
    unsetenv(kPlatformRootVariable);
  }
  if (!path_.empty()) RemoveTree(path_);
}

void RemoveTree(const std::string& path) {
  nftw(
      path.c_str(),
      [](const char* entry, const struct stat*, int, struct FTW*) {
        remove(entry);
        return 0;  // remove what can be removed
      },
      16, FTW_DEPTH | FTW_PHYS);
}

std::string TestProgramFolder() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return std::string();
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.find_last_of('/') + 1);
}

}  // namespace testing
}  // namespace platform
