/*
 * Writes the library's timing file and reads its log, both kept in the isolated test folder, so
 * that a child test can shorten the library's waits and then check what it logged.
 */
#include "signal/tests/support/SignalFiles.h"

#include <fstream>

#include "tests/support/FileText.h"
#include "tests/support/IsolatedRun.h"

namespace signal_test {

void WriteTiming(int reconnectMs, int ackWaitMs, int fallbackMs) {
  std::ofstream(testing_support::IsolatedFolder() + "/Signal.ini")
      << "[timing]\nreconnectDelayMs=" << reconnectMs << "\nackWaitMs=" << ackWaitMs
      << "\nfallbackDelayMs=" << fallbackMs << "\n";
}

std::string SignalLogText() {
  return testing_support::ReadFileText(testing_support::IsolatedFolder() + "/Signal.log");
}

}  // namespace signal_test
