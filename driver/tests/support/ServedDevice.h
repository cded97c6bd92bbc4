// A bus with one device plugged in by a serving program and started by the PnP manager: the
// fixture of the request translation and end-to-end tests.
#pragma once

#include "support/BusFixture.h"
#include "support/ServingProgram.h"
#include "support/UsbRequests.h"

namespace vhubtest {

class ServedDeviceFixture : public BusFixture {
 protected:
  void TearDown() override;
  // Loads the driver and plugs a device with the descriptor table in.
  void PlugDevice(const std::vector<uint8_t>& table = {});

  ServingProgram program_;
  PDEVICE_OBJECT pdo_ = nullptr;
  VhubChild* child_ = nullptr;
};

// A descriptor-table entry: a device-to-host setup packet and its answer.
std::vector<uint8_t> TableEntry(uint8_t requestType,
                                uint8_t request,
                                uint16_t value,
                                uint16_t index,
                                const std::vector<uint8_t>& data);

}  // namespace vhubtest
