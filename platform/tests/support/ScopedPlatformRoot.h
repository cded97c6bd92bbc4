// Test fixture helper: gives the test its own machine state by pointing the platform root at a
// fresh temp folder for the life of the object (child processes inherit it), then removes it.
#pragma once

#include <string>

namespace platform {
namespace testing {

class ScopedPlatformRoot {
 public:
  ScopedPlatformRoot();
  ~ScopedPlatformRoot();
  ScopedPlatformRoot(const ScopedPlatformRoot&) = delete;
  ScopedPlatformRoot& operator=(const ScopedPlatformRoot&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// Removes a folder tree (files, links and folders; links are not followed).
void RemoveTree(const std::string& path);

// The folder of the running test program, with a trailing '/': helper programs live there.
std::string TestProgramFolder();

}  // namespace testing
}  // namespace platform
