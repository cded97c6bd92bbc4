// Test fixture helper: gives the test its own machine state by pointing the platform root at a
// fresh temp folder for the life of the object (child processes inherit it), then gives back the
// root before it and removes the folder.
#pragma once

#include <string>

#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TempFolder.h"

namespace platform {
namespace test {

class ScopedPlatformRoot {
 public:
  ScopedPlatformRoot();
  ScopedPlatformRoot(const ScopedPlatformRoot&) = delete;
  ScopedPlatformRoot& operator=(const ScopedPlatformRoot&) = delete;

  const std::string& path() const { return folder_.path(); }

 private:
  testing_support::TempFolder folder_;
  // Ends first: the variable no longer names the folder when it goes.
  testing_support::ScopedEnvironmentVariable variable_;
};

// The folder of the running test program, with a trailing '/': helper programs live there.
std::string TestProgramFolder();

}  // namespace test
}  // namespace platform
