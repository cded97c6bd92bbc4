/*
 * Runs PadBus.exe as a child process and talks to it one line at a time: each command goes out as
 * a line and its single answer line is read with a 10-second limit. Slot turns the answer to "slot
 * N" into a SlotView. SlotHolder starts PadRelayTestTool.exe so that a slot is held by a third
 * process.
 */
#include "modules/padrelay/tests/PadBusProcess.h"

#include <sstream>

namespace testing_padrelay {

PadBusProcess::PadBusProcess()
    : process_(std::make_unique<platform::test::ToolProcess>(std::vector<std::string>{},
                                                             false,
                                                             TOLVANE_BIN_DIR "/PadBus.exe")) {
  // The bus counts as serving only if it started and its first line begins with "ready " (rfind at
  // position 0 is a prefix test).
  ok_ = process_->started() && process_->ReadLine(10000).rfind("ready ", 0) == 0;
}

std::string PadBusProcess::Command(const std::string& line) {
  // After Kill process_ is null, so the answer is empty and Slot then returns a default view:
  // owner 0, reports 0, empty state.
  if (!process_ || !process_->WriteLine(line))
    return std::string();
  return process_->ReadLine(10000);
}

PadBusProcess::SlotView PadBusProcess::Slot(uint32_t slot) {
  std::istringstream words(Command("slot " + std::to_string(slot)));
  SlotView view;
  std::string word;
  // The answer is read as six words. The 2nd, 4th and 6th are owner, report count and state, and
  // the others are skipped. A missing or non-numeric word stops the stream and leaves the
  // remaining fields at their defaults.
  words >> word >> view.owner >> word >> view.reports >> word >> view.state;
  return view;
}

void PadBusProcess::Kill() {
  process_.reset();
}

SlotHolder::SlotHolder(const std::string& folder, uint32_t slot)
    : process_({folder, std::to_string(slot)},
               false,
               TOLVANE_TEST_BIN_DIR "/PadRelayTestTool.exe") {
  // answer_ holds the tool's first line, or "not started" when the tool could not be launched.
  answer_ = process_.started() ? process_.ReadLine(10000) : std::string("not started");
}

}  // namespace testing_padrelay
