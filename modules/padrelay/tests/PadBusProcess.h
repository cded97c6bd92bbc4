// Test helper: the stand-in pad bus (PadBus.exe) as a second process on the test's own machine
// (the platform root of the test), driven through its command lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/tests/support/ToolProcess.h"

namespace testing_padrelay {

class PadBusProcess {
 public:
  // Starts the bus and waits for it to serve; ok() tells whether it does.
  PadBusProcess();
  bool ok() const { return ok_; }

  // One command and its answer line.
  std::string Command(const std::string& line);

  struct SlotView {
    uint32_t owner = 0;
    uint64_t reports = 0;
    std::string state;  // the last report in hex, "-" without one
  };
  SlotView Slot(uint32_t slot);

  // Ends the bus process now.
  void Kill();

 private:
  std::unique_ptr<platform::test::ToolProcess> process_;
  bool ok_ = false;
};

// A process that plugs `slot` through PadRelay.dll of `folder` and holds it while it lives.
class SlotHolder {
 public:
  SlotHolder(const std::string& folder, uint32_t slot);
  // "plugged 1" when it holds the slot.
  const std::string& answer() const { return answer_; }

 private:
  platform::test::ToolProcess process_;
  std::string answer_;
};

}  // namespace testing_padrelay
