// The library's files in an isolated test's folder (see tests/support/IsolatedRun.h): its hidden
// timing file and its log.
#pragma once

#include <string>

namespace signal_test {

// In the child: shortens the library's waits (milliseconds) through its hidden timing file
// Signal.ini next to the program.
void WriteTiming(int reconnectMs, int ackWaitMs = 2000, int fallbackMs = 800);

// In the child: Signal.log as it stands (empty when there is none).
std::string SignalLogText();

}  // namespace signal_test
