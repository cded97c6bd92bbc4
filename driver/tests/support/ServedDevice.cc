/*
 * PlugDevice plugs one served device into a fresh bus and keeps its PDO and child extension for
 * the tests, and TearDown closes the program's handle before the bus checks run.
 */
#include "support/ServedDevice.h"

namespace vhubtest {

void ServedDeviceFixture::TearDown() {
  program_.Close();
  BusFixture::TearDown();
}

void ServedDeviceFixture::PlugDevice(const std::vector<uint8_t>& table) {
  ASSERT_EQ(LoadAndStart(), STATUS_SUCCESS);
  ASSERT_EQ(program_.Open(), STATUS_SUCCESS);
  // ASSERT_* returns from this void method on failure, so pdo_ and child_ stay null when any
  // earlier step fails.
  ASSERT_EQ(program_.Plug(1, table), STATUS_SUCCESS);
  ASSERT_TRUE(pnp_->WaitIdle());
  ASSERT_EQ(pnp_->Children().size(), 1u);
  pdo_ = pnp_->Children()[0].pdo;
  child_ = static_cast<VhubChild*>(pdo_->DeviceExtension);
}

std::vector<uint8_t> TableEntry(uint8_t requestType,
                                uint8_t request,
                                uint16_t value,
                                uint16_t index,
                                const std::vector<uint8_t>& data) {
  uint16_t length = static_cast<uint16_t>(data.size());
  // The entry holds the eight setup bytes, with wLength set to the data size little-endian,
  // followed by the data. For example, 18 data bytes put 0x12, 0x00 in bytes 6 and 7.
  std::vector<uint8_t> e(8 + data.size());
  const uint8_t setup[8] = {requestType,     request,
                            uint8_t(value),  uint8_t(value >> 8),
                            uint8_t(index),  uint8_t(index >> 8),
                            uint8_t(length), uint8_t(length >> 8)};
  std::copy(setup, setup + 8, e.begin());
  std::copy(data.begin(), data.end(), e.begin() + 8);
  return e;
}

}  // namespace vhubtest
