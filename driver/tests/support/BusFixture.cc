/*
 * SetUp records how many kernel objects are alive before the test, LoadAndStart builds the PnP
 * manager and adds the root bus, and TearDown unloads, then expects no violations, no pool and no
 * extra objects.
 */
#include "support/BusFixture.h"

namespace vhubtest {

void BusFixture::SetUp() {
  kmodel::TakeViolations();
  objectsBefore_ = kmodel::LiveObjects();
}

void BusFixture::TearDown() {
  Unload();
  EXPECT_EQ(kmodel::TakeViolations(), std::vector<std::string>{});
}

NTSTATUS BusFixture::LoadAndStart() {
  pnp_ = std::make_unique<kmodel::PnpManager>(DriverEntry);
  if (!NT_SUCCESS(pnp_->entryStatus()))
    return pnp_->entryStatus();
  return pnp_->AddRootDevice(u"*vusb_device120");
}

void BusFixture::Unload() {
  if (!pnp_)
    return;
  // Resetting the manager unloads the driver, so the pool and object checks below are meaningful
  // only after it.
  pnp_.reset();
  EXPECT_EQ(kmodel::OutstandingPool(), (std::map<std::string, size_t>{}));
  EXPECT_EQ(kmodel::LiveObjects(), objectsBefore_);
}

NTSTATUS BusFixture::OpenControl(kmodel::Process* process, PFILE_OBJECT* file) {
  kmodel::ProcessScope scope(process);
  return kmodel::OpenInterface(kVhubControlInterface, file);
}

}  // namespace vhubtest
