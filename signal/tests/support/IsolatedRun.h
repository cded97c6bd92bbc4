// Runs the current test case in a child process that has a machine of its own: its own network
// namespace (so 127.0.0.1:9002 is free), its own program folder (a link to the test program in
// a fresh folder, where Server.ini and Signal.ini live), its own current folder (Signal.log) and
// its own platform root. The library's WebSocket client lives as long as its process, so every
// test that loads it runs this way.
#pragma once

#include <string>

namespace signal_test {

// In the parent: runs the child, checks that it passed and returns true (the test body must
// return at once; *skipped tells whether the child skipped the test). In the child: returns
// false and the body runs.
bool RunIsolated(bool* skipped, int timeoutSeconds = 100);

// The child's folder (program folder and current folder); empty in the parent.
std::string IsolatedFolder();

// The install folder holding TolvaneSignalClient.dll and SignalAgent.exe.
std::string InstallFolder();

// In the child: shortens the library's waits (milliseconds) through its hidden timing file
// Signal.ini next to the program.
void WriteTiming(int reconnectMs, int ackWaitMs = 2000, int fallbackMs = 800);

// In the child: Signal.log as it stands (empty when there is none).
std::string SignalLogText();

}  // namespace signal_test

#define SIGNAL_ISOLATED_TEST()                        \
  do {                                                \
    bool skipped_ = false;                            \
    if (::signal_test::RunIsolated(&skipped_)) {      \
      if (skipped_)                                   \
        GTEST_SKIP() << "skipped in its own machine"; \
      return;                                         \
    }                                                 \
  } while (0)
