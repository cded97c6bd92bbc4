// The bus device: start, the PnP sequences, removal with handles open, power and WMI.
#include <atomic>
#include <thread>

#include "support/BusFixture.h"

namespace vhubtest {
namespace {

using kmodel::PnpManager;

// True when the interface is enabled on any device, not only on the bus PDO.
bool InterfaceEnabled() {
  return !kmodel::EnabledInterfaces(kVhubControlInterface).empty();
}

// Waits (bounded) until some kernel thread blocks in a wait.
bool SomeoneBlocks() {
  for (int i = 0; i < 20000 && kmodel::BlockedKernelWaits() == 0; ++i)
    std::this_thread::yield();
  return kmodel::BlockedKernelWaits() > 0;
}

using BusTest = BusFixture;

TEST_F(BusTest, StartEnablesTheControlInterfacePowerAndWmi) {
  ASSERT_EQ(LoadAndStart(), STATUS_SUCCESS);
  EXPECT_EQ(kmodel::EnabledInterfaces(kVhubControlInterface),
            std::vector<PDEVICE_OBJECT>{pnp_->busPdo()});
  EXPECT_EQ(kmodel::PowerStateOf(busDevice()), PowerDeviceD0);
  EXPECT_EQ(bus()->Common.PnpState, kVhubStarted);
  ASSERT_TRUE(kmodel::WmiRegistered(busDevice()));
  kmodel::WmiRegistration reg;
  ASSERT_EQ(kmodel::WmiQueryRegInfo(busDevice(), kVhubWmiBlock, &reg), STATUS_SUCCESS);
  EXPECT_EQ(reg.mofResource, u"BusEnumWMI");
  EXPECT_EQ(reg.flags, ULONG(WMIREG_FLAG_INSTANCE_PDO));
  EXPECT_EQ(reg.pdo, pnp_->busPdo());
  EXPECT_EQ(reg.registryPath, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\vhubdrv");
  PFILE_OBJECT file;
  // The handle is closed again, so the fixture's teardown finds none open.
  ASSERT_EQ(OpenControl(&admin_, &file), STATUS_SUCCESS);
  kmodel::CloseFile(file);
}

TEST_F(BusTest, AFailedStartStepLeavesTheBusNotStartedWithNothingEnabled) {
  struct Case {
    const char* name;
    std::function<void(PnpManager&)> plant;
    NTSTATUS expected;
  } cases[] = {
      {"lower driver", [](PnpManager& p) { p.FailLowerStart(STATUS_NO_SUCH_DEVICE); },
       STATUS_NO_SUCH_DEVICE},
      {"interface", [](PnpManager&) { kmodel::FailNextInterfaceEnable(STATUS_ACCESS_DENIED); },
       STATUS_ACCESS_DENIED},
      {"wmi", [](PnpManager&) { kmodel::FailNextWmiRegistration(STATUS_INSUFFICIENT_RESOURCES); },
       STATUS_INSUFFICIENT_RESOURCES},
  };
  // Each case gets a fresh manager, so a failure planted for one case cannot leak into the next,
  // and Unload tears it down before the next case.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    pnp_ = std::make_unique<PnpManager>(DriverEntry);
    // Planted before AddRootDevice, so the failure lands in the start that this call performs.
    c.plant(*pnp_);
    EXPECT_EQ(pnp_->AddRootDevice(u"*vusb_device120"), c.expected);
    EXPECT_FALSE(InterfaceEnabled());
    EXPECT_FALSE(kmodel::WmiRegistered(busDevice()));
    EXPECT_EQ(bus()->Common.PnpState, kVhubNotStarted);
    EXPECT_FALSE(bus()->Started);
    Unload();
  }
}

TEST_F(BusTest, AllocationFailuresAtLoadAndAddDeviceAreReported) {
  kmodel::FailPoolAllocation(0, "DSXF");
  EXPECT_EQ(LoadAndStart(), STATUS_INSUFFICIENT_RESOURCES);  // the registry path copy
  Unload();
  // With a fresh manager, the same planted failure reaches AddRootDevice instead, and no device is
  // left attached.
  pnp_ = std::make_unique<PnpManager>(DriverEntry);
  kmodel::FailPoolAllocation(0, "DSXF");
  EXPECT_EQ(pnp_->AddRootDevice(u"*vusb_device120"), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(pnp_->busTop(), nullptr);
}

TEST_F(BusTest, StopIsRefusedAndTheRefusalsAndCancelsKeepTheBusStarted) {
  ASSERT_EQ(LoadAndStart(), STATUS_SUCCESS);
  PDEVICE_OBJECT pdo = pnp_->busPdo();
  // The bus refuses stop queries with STATUS_UNSUCCESSFUL, yet the cancel-stop that follows still
  // succeeds and leaves the bus started.
  EXPECT_EQ(pnp_->SendPnp(pdo, IRP_MN_QUERY_STOP_DEVICE), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(pnp_->SendPnp(pdo, IRP_MN_CANCEL_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(pnp_->SendPnp(pdo, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(bus()->Common.PnpState, kVhubRemovePending);
  EXPECT_EQ(pnp_->SendPnp(pdo, IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(bus()->Common.PnpState, kVhubStarted);
  PFILE_OBJECT file;
  ASSERT_EQ(OpenControl(&admin_, &file), STATUS_SUCCESS);
  kmodel::CloseFile(file);

  // A stop that the PnP manager sends anyway closes the control interface to new handles.
  EXPECT_EQ(pnp_->SendPnp(pdo, IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(bus()->Common.PnpState, kVhubStopped);
  EXPECT_EQ(OpenControl(&admin_, &file), STATUS_INVALID_DEVICE_STATE);
}

TEST_F(BusTest, ControlHandlesOpenOnlyForPrivilegedCallersOfAStartedBus) {
  ASSERT_EQ(LoadAndStart(), STATUS_SUCCESS);
  PFILE_OBJECT file;
  EXPECT_EQ(OpenControl(&user_, &file), STATUS_ACCESS_DENIED);
  // One count is held by the started bus itself, and a refused open takes none.
  EXPECT_EQ(bus()->OutstandingIo, 1);
  ASSERT_EQ(OpenControl(&admin_, &file), STATUS_SUCCESS);
  EXPECT_EQ(bus()->OutstandingIo, 2);  // held until cleanup
  ULONG returned = 0;
  {
    kmodel::ProcessScope scope(&admin_);
    // No buffers are given, so the request is rejected.
    EXPECT_EQ(kmodel::DeviceControl(file, 0x222000, nullptr, 0, nullptr, 0, &returned),
              STATUS_INVALID_PARAMETER);
  }
  kmodel::CloseFile(file);
  EXPECT_EQ(bus()->OutstandingIo, 1);
}

TEST_F(BusTest, OrderlyRemovalIsRefusedWhileAControlHandleIsOpen) {
  ASSERT_EQ(LoadAndStart(), STATUS_SUCCESS);
  PFILE_OBJECT file;
  ASSERT_EQ(OpenControl(&admin_, &file), STATUS_SUCCESS);
  // Refused while a handle is open, and the bus stays started.
  EXPECT_EQ(pnp_->RemoveBus(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(bus()->Common.PnpState, kVhubStarted);
  kmodel::CloseFile(file);
  EXPECT_EQ(pnp_->RemoveBus(), STATUS_SUCCESS);
  EXPECT_FALSE(InterfaceEnabled());
  EXPECT_EQ(pnp_->busTop(), nullptr);
}

TEST_F(BusTest, SurpriseRemovalWaitsForTheLastHandleAndRefusesNewRequests) {
  ASSERT_EQ(LoadAndStart(), STATUS_SUCCESS);
  PFILE_OBJECT file;
  ASSERT_EQ(OpenControl(&admin_, &file), STATUS_SUCCESS);
  PDEVICE_OBJECT top = busDevice();
  ObReferenceObject(top);  // keeps the object readable for the checks below

  std::atomic<bool> removed{false};
  // SurpriseRemoveBus blocks inside the driver until the last handle closes, so it runs on its own
  // thread, and removed records when it has returned.
  std::thread remover([&] {
    pnp_->SurpriseRemoveBus();
    removed = true;
  });
  ASSERT_TRUE(SomeoneBlocks());
  EXPECT_FALSE(removed.load());
  // The interface and WMI are torn down before the wait, not after it.
  EXPECT_FALSE(InterfaceEnabled());
  EXPECT_FALSE(kmodel::WmiRegistered(top));

  // Every new request now meets the removal.
  POWER_STATE d0;
  d0.DeviceState = PowerDeviceD0;
  EXPECT_EQ(pnp_->SendPower(pnp_->busPdo(), IRP_MN_SET_POWER, DevicePowerState, d0),
            STATUS_DELETE_PENDING);
  EXPECT_EQ(pnp_->SendPnp(pnp_->busPdo(), IRP_MN_QUERY_PNP_DEVICE_STATE), STATUS_DELETE_PENDING);
  std::vector<uint8_t> block(8);
  ULONG used = 0;
  EXPECT_EQ(kmodel::WmiQueryBlock(top, kVhubWmiBlock, &block, &used), STATUS_DELETE_PENDING);
  PFILE_OBJECT second;
  EXPECT_EQ(kmodel::OpenDevice(top, &second), STATUS_INVALID_DEVICE_STATE);
  EXPECT_FALSE(removed.load());

  // Closing the last handle releases the blocked removal, and join waits for it to finish.
  kmodel::CloseFile(file);
  remover.join();
  EXPECT_TRUE(removed.load());
  ObDereferenceObject(top);
}

TEST_F(BusTest, PowerRequestsPassDownToTheLowerDriver) {
  ASSERT_EQ(LoadAndStart(), STATUS_SUCCESS);
  POWER_STATE s;
  s.SystemState = PowerSystemSleeping3;
  EXPECT_EQ(pnp_->SendPower(pnp_->busPdo(), IRP_MN_QUERY_POWER, SystemPowerState, s),
            STATUS_SUCCESS);
  EXPECT_EQ(pnp_->SendPower(pnp_->busPdo(), IRP_MN_SET_POWER, SystemPowerState, s), STATUS_SUCCESS);
  // Both power requests have finished, so only the started bus's count remains.
  EXPECT_EQ(bus()->OutstandingIo, 1);
}

TEST_F(BusTest, WmiBlockHoldsTwoValuesOfWhichOnlyTheSecondIsWritable) {
  ASSERT_EQ(LoadAndStart(), STATUS_SUCCESS);
  PDEVICE_OBJECT top = busDevice();
  // The buffer is taken by value and returned with the status, so each call works on its own copy.
  auto query = [&](std::vector<uint8_t> buffer, ULONG* used) {
    NTSTATUS s = kmodel::WmiQueryBlock(top, kVhubWmiBlock, &buffer, used);
    return std::make_pair(s, buffer);
  };
  ULONG used = 0;
  // Prefilled with 0xEE, so all zeros in the result show the driver wrote all 8 bytes.
  auto [s, data] = query(std::vector<uint8_t>(8, 0xEE), &used);
  EXPECT_EQ(s, STATUS_SUCCESS);
  EXPECT_EQ(used, 8u);
  EXPECT_EQ(data, std::vector<uint8_t>(8, 0));

  EXPECT_EQ(query(std::vector<uint8_t>(7), &used).first, STATUS_BUFFER_TOO_SMALL);
  // A buffer that is too short still reports the 8 bytes needed.
  EXPECT_EQ(used, 8u);

  // Item 1, the first value, is read-only; item 2, the second value, is writable.
  EXPECT_EQ(kmodel::WmiSetItem(top, kVhubWmiBlock, 1, {1, 0, 0, 0}), STATUS_WMI_READ_ONLY);
  EXPECT_EQ(kmodel::WmiSetItem(top, kVhubWmiBlock, 2, {5, 0, 0, 0}), STATUS_SUCCESS);
  EXPECT_EQ(query(std::vector<uint8_t>(8), &used).second,
            (std::vector<uint8_t>{0, 0, 0, 0, 5, 0, 0, 0}));

  // Setting the whole block changes only the second value; the 9 given for the first value is
  // dropped.
  EXPECT_EQ(kmodel::WmiSetBlock(top, kVhubWmiBlock, {9, 0, 0, 0, 7, 0, 0, 0}), STATUS_SUCCESS);
  EXPECT_EQ(query(std::vector<uint8_t>(8), &used).second,
            (std::vector<uint8_t>{0, 0, 0, 0, 7, 0, 0, 0}));
  EXPECT_EQ(kmodel::WmiSetBlock(top, kVhubWmiBlock, {1, 2, 3}), STATUS_BUFFER_TOO_SMALL);

  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // The block is still readable after the failed write.
  EXPECT_EQ(query(std::vector<uint8_t>(8), &used).first, STATUS_SUCCESS);
  std::vector<uint8_t> buffer(8);
  EXPECT_EQ(kmodel::WmiQueryBlock(top, other, &buffer, &used), STATUS_WMI_GUID_NOT_FOUND);
}

}  // namespace
}  // namespace vhubtest
