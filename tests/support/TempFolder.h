// A fresh folder of a test's own, made with mkdtemp (mode 0700) and removed with everything in it
// when the object ends, unless the test keeps it. In a test program the default place is the run's
// folder (RunReaper.h), which goes with the run however it ends.
#pragma once

#include <string>

namespace testing_support {

class TempFolder {
 public:
  // Holds no folder.
  TempFolder() = default;
  // Makes <parent>/<prefix>XXXXXX; an empty parent means $TMPDIR, or /tmp without it.
  // path() is empty when the folder could not be made.
  explicit TempFolder(const std::string& prefix, const std::string& parent = std::string());
  ~TempFolder();
  TempFolder(TempFolder&& other) noexcept;
  TempFolder& operator=(TempFolder&& other) noexcept;
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  // The folder, without a trailing '/'.
  const std::string& path() const { return path_; }

  // Removes the folder now; the object then holds none.
  void Remove();
  // Leaves the folder on disk for a look after a failure and returns where it is: a folder inside
  // the run's folder moves to the temporary folder above it, which outlives the run. The object
  // then holds none.
  std::string Keep();

 private:
  std::string path_;
};

// The variable that names the run's folder for the test programs below the reaper.
constexpr char kRunFolderVariable[] = "TOLVANE_TEST_RUN_FOLDER";

// The folder of the running test program's run, which is also its TMPDIR; empty outside a run.
std::string RunFolder();

// Removes a folder tree: files, links (not followed) and folders, as much of it as can be removed.
void RemoveTree(const std::string& path);

}  // namespace testing_support
