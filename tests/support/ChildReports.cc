#include "tests/support/ChildReports.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "tests/support/FileText.h"
#include "tests/support/TempFolder.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TOLVANE_CHILD_REPORTS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TOLVANE_CHILD_REPORTS 1
#endif

namespace testing_support {
namespace {

struct Folders {
  std::string current;  // where the programs started below write their reports
  bool own = false;     // made and checked by this test program
};

Folders& TheFolders() {
  static Folders folders;
  return folders;
}

constexpr size_t kMaxQuoted = 30000;  // of each report

#ifdef TOLVANE_CHILD_REPORTS
constexpr char kFolderPrefix[] = "tolvane-child-reports.";
constexpr char kFileName[] = "report";
// A combined runtime (AddressSanitizer with LeakSanitizer and UBSan) reads its common options from
// each of its variables in turn, the last one read winning: all of them get the same path.
constexpr const char* kVariables[] = {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                                      "TSAN_OPTIONS"};

// The folder set by a test program above this one, from the path in TSAN_OPTIONS or ASAN_OPTIONS;
// empty when there is none.
std::string InheritedFolder() {
  for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS"}) {
    const char* value = std::getenv(name);
    if (!value)
      continue;
    const std::string options = value;
    const size_t at = options.rfind("log_path=");
    if (at == std::string::npos)
      continue;
    const size_t start = at + 9;
    const std::string path = options.substr(start, options.find(':', start) - start);
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.find(kFolderPrefix) != std::string::npos)
      return folder;
  }
  return std::string();
}

class ChildReportsEnvironment : public testing::Environment {
 public:
  // Before main: the programs started from here on report into the folder.
  ChildReportsEnvironment() {
    Folders& folders = TheFolders();
    folders.current = InheritedFolder();
    if (!folders.current.empty())
      return;  // a test program above this one checks it
    std::string temp = std::filesystem::temp_directory_path().string();
    if (temp.find_first_of(": ") != std::string::npos)
      temp = "/tmp";  // the options' separators
    folders.current = temp + "/" + kFolderPrefix + std::to_string(getpid());
    folders.own = true;
    const std::string option = "log_path=" + folders.current + "/" + kFileName;
    for (const char* name : kVariables) {
      const char* old = std::getenv(name);
      const std::string value = old && *old ? std::string(old) + ":" + option : option;
      setenv(name, value.c_str(), 1);
    }
  }

  // Made here rather than before main, so that listing the tests leaves nothing behind. A folder
  // left by an earlier process with the same id goes first.
  void SetUp() override {
    Folders& folders = TheFolders();
    if (!folders.own)
      return;
    RemoveTree(folders.current);
    if (mkdir(folders.current.c_str(), 0700) != 0)
      ADD_FAILURE() << "cannot make " << folders.current << " for the reports of child programs";
  }

  void TearDown() override {
    Folders& folders = TheFolders();
    if (!folders.own)
      return;
    for (const std::string& report : TakeChildReports())
      ADD_FAILURE() << "a program started by this test made a sanitizer report: " << report;
    RemoveTree(folders.current);
  }
};

[[maybe_unused]] testing::Environment* const kChildReports =
    testing::AddGlobalTestEnvironment(new ChildReportsEnvironment);
#endif

}  // namespace

std::vector<std::string> TakeChildReports() {
  std::vector<std::string> reports;
  const std::string& folder = TheFolders().current;
  if (folder.empty())
    return reports;
  std::error_code ec;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) {
    std::string text = ReadFileText(file);
    if (text.size() > kMaxQuoted)
      text = text.substr(0, kMaxQuoted) + "\n[...]";
    reports.push_back(file + ":\n" + text);
    unlink(file.c_str());
  }
  return reports;
}

}  // namespace testing_support
