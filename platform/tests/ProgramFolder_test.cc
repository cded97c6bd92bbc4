/*
 * Checks that ProgramFolder gives an absolute folder, ending in a slash, that holds the running
 * executable. It also checks that FolderOfPath keeps a path up to and including its last slash,
 * and gives an empty string when there is no slash.
 */
#include "platform/ProgramFolder.h"

#include <errno.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ProgramFolder, IsTheFolderOfThisProgram) {
  const std::string folder = ProgramFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_EQ(folder.back(), '/');
  // The folder joined with the short invocation name must name a file this process may execute.
  EXPECT_EQ(access((folder + program_invocation_short_name).c_str(), X_OK), 0) << folder;
}

TEST(ProgramFolder, FolderOfPath) {
  struct Case {
    const char* path;
    const char* folder;
  };
  const Case cases[] = {
      {"/opt/tolvane/TolvaneServer.exe", "/opt/tolvane/"},
      {"/TolvaneServer.exe", "/"},
      {"/opt/tolvane/TolvaneServer.exe (deleted)", "/opt/tolvane/"},
      {"TolvaneServer.exe", ""},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FolderOfPath(c.path), c.folder) << c.path;
}

}  // namespace
}  // namespace platform
