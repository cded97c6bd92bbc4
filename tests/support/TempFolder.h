// A fresh folder of a test's own, made with mkdtemp (mode 0700) and removed with everything in it
// when the object ends, unless the test keeps it.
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
  // Leaves the folder on disk (for a look after a failure); the object then holds none.
  void Keep() { path_.clear(); }

 private:
  std::string path_;
};

// Removes a folder tree: files, links (not followed) and folders, as much of it as can be removed.
void RemoveTree(const std::string& path);

}  // namespace testing_support
