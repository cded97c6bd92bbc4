// Runs the current test case in a child process that has a machine of its own: its own network
// namespace (so fixed ports such as 127.0.0.1:9002 are free), its own program folder (a link to
// the test program named TolvaneServer.exe, or a copy of it, in a fresh folder in the run's folder,
// where the settings the code reads beside its program live), its own current folder and its own
// platform root. Code whose state lasts as long as its process (a loaded library's threads, a
// process-wide object) is tested this way.
#pragma once

#include <string>

namespace testing_support {

// In the parent: runs the child, checks that it passed and returns true (the test body must
// return at once; *skipped tells whether the child skipped the test). In the child: returns
// false and the body runs.
bool RunIsolated(bool* skipped, int timeoutSeconds = 100);

// The child's folder (program folder and current folder); empty in the parent.
std::string IsolatedFolder();

// The build's install folder, which holds the libraries and programs a test links into its
// folder or starts.
std::string InstallFolder();

}  // namespace testing_support

#define ISOLATED_TEST()                               \
  do {                                                \
    bool skipped_ = false;                            \
    if (::testing_support::RunIsolated(&skipped_)) {  \
      if (skipped_)                                   \
        GTEST_SKIP() << "skipped in its own machine"; \
      return;                                         \
    }                                                 \
  } while (0)
