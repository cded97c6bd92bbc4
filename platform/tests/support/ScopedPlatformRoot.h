// Test fixture helper: gives the test its own machine state by pointing the platform root at a
// fresh temp folder for the life of the object (child processes inherit it), then removes it.
#pragma once

#include <string>

#include "tests/support/TempFolder.h"

namespace platform {
namespace test {

class ScopedPlatformRoot {
 public:
  ScopedPlatformRoot();
  ~ScopedPlatformRoot();
  ScopedPlatformRoot(const ScopedPlatformRoot&) = delete;
  ScopedPlatformRoot& operator=(const ScopedPlatformRoot&) = delete;

  const std::string& path() const { return folder_.path(); }

 private:
  testing_support::TempFolder folder_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// The folder of the running test program, with a trailing '/': helper programs live there.
std::string TestProgramFolder();

}  // namespace test
}  // namespace platform
