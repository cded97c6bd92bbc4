// The driver on the kernel model with one device plugged in by a serving program, for the fuzz
// targets: every input gets a fresh bus, and a rule violation or leftover pool stops the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "model/KernelModel.h"
#include "model/PnpManager.h"
#include "support/ServingProgram.h"
#include "support/UsbRequests.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

namespace vhubtest {

class FuzzBus {
 public:
  explicit FuzzBus(const std::vector<uint8_t>& table = {}) {
    pnp_ = std::make_unique<kmodel::PnpManager>(DriverEntry);
    if (!NT_SUCCESS(pnp_->AddRootDevice(u"*vusb_device120")) || !NT_SUCCESS(program_.Open()) ||
        !NT_SUCCESS(program_.Plug(1, table)) || !pnp_->WaitIdle() || pnp_->Children().size() != 1) {
      Stop("bus setup failed");
    }
    pdo_ = pnp_->Children()[0].pdo;
  }
  ~FuzzBus() {
    program_.Close();
    pnp_.reset();
    if (!kmodel::OutstandingPool().empty())
      Stop("pool left after unload");
    for (auto& v : kmodel::TakeViolations())
      Stop(v.c_str());
  }

  static void Stop(const char* why) {
    std::fprintf(stderr, "fuzz: %s\n", why);
    std::abort();
  }

  ServingProgram& program() { return program_; }
  PDEVICE_OBJECT pdo() { return pdo_; }

 private:
  ServingProgram program_;
  std::unique_ptr<kmodel::PnpManager> pnp_;
  PDEVICE_OBJECT pdo_ = nullptr;
};

}  // namespace vhubtest
