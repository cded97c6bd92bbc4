// A bus device of the driver on the kernel model, started the way the PnP manager starts a
// root-enumerated device, and the checks every driver test ends with: no rule violation, no
// pool left in any tag, no kernel object left alive.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "core/Vhub.h"
#include "model/IoManager.h"
#include "model/KernelModel.h"
#include "model/PnpManager.h"
#include "model/Wmi.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

namespace vhubtest {

class BusFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the driver and adds the bus device (started unless a failure was planted).
  NTSTATUS LoadAndStart();
  // Unloads the driver (removing the bus first when it is still there) and checks for leaks.
  void Unload();

  VhubBus* bus() { return static_cast<VhubBus*>(pnp_->busTop()->DeviceExtension); }
  PDEVICE_OBJECT busDevice() { return pnp_->busTop(); }

  // Opens the control interface as the given process.
  NTSTATUS OpenControl(kmodel::Process* process, PFILE_OBJECT* file);

  std::unique_ptr<kmodel::PnpManager> pnp_;
  size_t objectsBefore_ = 0;  // the processes' own objects
  kmodel::Process admin_{true};
  kmodel::Process user_{false};
};

}  // namespace vhubtest
