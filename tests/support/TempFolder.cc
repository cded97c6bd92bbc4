/*
 * Makes a uniquely named folder with mkdtemp, removes its whole tree when the object ends, and can
 * hand the folder over instead. A move passes ownership by clearing the source's path, so only one
 * object ever removes a given folder.
 */
#include "tests/support/TempFolder.h"

#include <ftw.h>
#include <stdlib.h>

#include <cstdio>
#include <utility>
#include <vector>

namespace testing_support {

TempFolder::TempFolder(const std::string& prefix, const std::string& parent) {
  std::string place = parent;
  if (place.empty()) {
    const char* tmp = getenv("TMPDIR");
    place = tmp && *tmp ? tmp : "/tmp";
  }
  const std::string pattern = place + "/" + prefix + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // When mkdtemp fails, path_ stays empty, so ok() is false and Remove does nothing.
  if (mkdtemp(name.data()) != nullptr)
    path_ = name.data();
}

TempFolder::~TempFolder() {
  Remove();
}

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    Remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

std::string TempFolder::Keep() {
  // The path is cleared before anything else, so the destructor leaves the folder even if the
  // rename below fails.
  std::string kept = std::move(path_);
  path_.clear();
  const std::string run = RunFolder();
  // Matching run plus "/" stops a sibling folder whose name only starts with the run's name from
  // being moved.
  if (run.empty() || kept.compare(0, run.size() + 1, run + "/") != 0)
    return kept;
  // With run "/tmp/tolvane-run-ab12" and kept "/tmp/tolvane-run-ab12/x-q9", this gives
  // "/tmp/x-q9". If the rename fails, the old path is returned.
  const std::string outside =
      run.substr(0, run.rfind('/')) + kept.substr(kept.rfind('/'));  // the same file system
  return std::rename(kept.c_str(), outside.c_str()) == 0 ? outside : kept;
}

void TempFolder::Remove() {
  if (path_.empty())
    return;
  RemoveTree(path_);
  path_.clear();
}

std::string RunFolder() {
  const char* folder = getenv(kRunFolderVariable);
  return folder ? folder : "";
}

void RemoveTree(const std::string& path) {
  // FTW_DEPTH visits a folder's contents before the folder, so each folder is already empty when
  // std::remove reaches it.
  nftw(
      path.c_str(),
      [](const char* entry, const struct stat*, int, struct FTW*) {
        std::remove(entry);
        return 0;  // go on: remove what can be removed
      },
      16, FTW_DEPTH | FTW_PHYS);
}

}  // namespace testing_support
