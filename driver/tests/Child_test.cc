// Children of the bus: plug-in through the control interface, enumeration by the PnP manager,
// their PnP answers and USB interface, their internal control requests, and unplug.
#include <cstring>
#include <thread>

#include "support/BusFixture.h"
#include "support/ServingProgram.h"
#include "support/UsbRequests.h"

namespace vhubtest {
namespace {

// Interface class whose enabled instances the tests read through kmodel::EnabledInterfaces; a
// started child shows up there and is gone after unplug or removal.
const GUID kUsbDeviceInterface = {0xA5DCBF10,
                                  0x6530,
                                  0x11D2,
                                  {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// Interface type passed in IRP_MN_QUERY_INTERFACE to ask a child for its USB bus interface by
// version.
const GUID kUsbdiInterface = {0xB1A96A13,
                              0x3DE0,
                              0x4574,
                              {0x9B, 0x01, 0xC0, 0x8F, 0xEA, 0xB3, 0x18, 0xD6}};

// A list of texts as the PnP manager sees it: the literal's terminator ends the list.
template <size_t N>
std::u16string MultiSz(const char16_t (&text)[N]) {
  // Keeps all N characters, the literal's own terminator included, so an explicit trailing \0
  // yields the double terminator of a multi-string; e.g. u"A\0" gives three characters: A, 0, 0.
  return std::u16string(text, N);
}

// Each test starts with the bus loaded and started and the serving program's handle open; TearDown
// closes that handle before the base fixture tears down.
class ChildTest : public BusFixture {
 protected:
  void SetUp() override {
    BusFixture::SetUp();
    // An ASSERT failing in SetUp ends the setup, and gtest then skips the test body.
    ASSERT_EQ(LoadAndStart(), STATUS_SUCCESS);
    ASSERT_EQ(program_.Open(), STATUS_SUCCESS);
  }
  void TearDown() override {
    // Closed before the base teardown, since removing the bus waits for the program's handle, as
    // the surprise-removal test shows.
    program_.Close();
    BusFixture::TearDown();
  }

  // Plugs a device in through the program and waits for the PnP manager to start it.
  PDEVICE_OBJECT PlugIn(int32_t wanted,
                        const std::vector<uint8_t>& table = {},
                        ULONG* number = nullptr) {
    ULONG n = 0;
    // EXPECT rather than ASSERT because gtest's ASSERT can only be used in functions returning
    // void; a failed plug still falls through to the search and the null return.
    EXPECT_EQ(program_.Plug(wanted, table, &n), STATUS_SUCCESS);
    if (number)
      *number = n;
    // Waits until the PnP manager has nothing left to do, so the new child is enumerated and
    // started before the search.
    EXPECT_TRUE(pnp_->WaitIdle());
    // Matches on the number the bus assigned, which can differ from the wanted one; e.g. wanting 0
    // yields 1.
    for (auto& c : pnp_->Children()) {
      if (static_cast<VhubChild*>(c.pdo->DeviceExtension)->DeviceNumber == n)
        return c.pdo;
    }
    // A non-fatal failure; callers check the result with ASSERT_NE against null.
    ADD_FAILURE() << "device " << n << " not enumerated";
    return nullptr;
  }

  ServingProgram program_;
};

TEST_F(ChildTest, APluggedDeviceEnumeratesWithItsIdsTextsAndNumber) {
  ULONG number = 0;
  // Number 7 is free, so the bus assigns it as wanted.
  PDEVICE_OBJECT pdo = PlugIn(7, {}, &number);
  ASSERT_NE(pdo, nullptr);
  EXPECT_EQ(number, 7u);
  auto children = pnp_->Children();
  ASSERT_EQ(children.size(), 1u);
  const auto& c = children[0];
  EXPECT_EQ(c.startStatus, STATUS_SUCCESS);
  EXPECT_EQ(c.deviceId, u"USB\\VID_1209&PID_0001");
  EXPECT_EQ(c.hardwareIds, MultiSz(u"USB\\VID_1209&PID_0001\0USB\\VID_1209\0"));
  EXPECT_EQ(c.compatibleIds, MultiSz(u"USB\\Class_03\0USB\\Class_03&SubClass_01\0"));
  EXPECT_EQ(c.instanceId, u"0072");
  EXPECT_EQ(c.description, u"KemRod-USB-Device7");
  EXPECT_EQ(c.location, u"KemRod-USB-Device7");
  // Exactly one instance of the interface is enabled, and it belongs to this child.
  EXPECT_EQ(kmodel::EnabledInterfaces(kUsbDeviceInterface), std::vector<PDEVICE_OBJECT>{pdo});
  EXPECT_EQ(kmodel::PowerStateOf(pdo), PowerDeviceD0);

  DEVICE_CAPABILITIES caps{};
  caps.Size = sizeof(caps);
  caps.Version = 1;
  // Set only to show that the child clears it, which is checked below.
  caps.EjectSupported = TRUE;
  caps.LockSupported = TRUE;  // kept as the caller passed it
  EXPECT_EQ(pnp_->SendPnp(pdo, IRP_MN_QUERY_CAPABILITIES,
                          [&](PIO_STACK_LOCATION s) {
                            s->Parameters.DeviceCapabilities.Capabilities = &caps;
                          }),
            STATUS_SUCCESS);
  // Address carries the device number, and UINumber is zero.
  EXPECT_EQ(caps.Address, 7u);
  EXPECT_EQ(caps.UINumber, 0u);
  EXPECT_TRUE(caps.Removable && caps.SurpriseRemovalOK && caps.DeviceD1 && caps.WakeFromD1);
  EXPECT_FALSE(caps.EjectSupported || caps.DeviceD2 || caps.UniqueID);
  EXPECT_TRUE(caps.LockSupported);
  // The bus maps S1 to D2 and the rest to D3: S1 becomes D1 for the child.
  EXPECT_EQ(caps.DeviceState[PowerSystemWorking], PowerDeviceD0);
  EXPECT_EQ(caps.DeviceState[PowerSystemSleeping1], PowerDeviceD1);
  EXPECT_EQ(caps.DeviceState[PowerSystemSleeping3], PowerDeviceD3);
  EXPECT_EQ(caps.DeviceWake, PowerDeviceD1);
  // Only version 1 of the capabilities structure is accepted; version 2 fails with
  // STATUS_UNSUCCESSFUL.
  caps.Version = 2;
  EXPECT_EQ(pnp_->SendPnp(pdo, IRP_MN_QUERY_CAPABILITIES,
                          [&](PIO_STACK_LOCATION s) {
                            s->Parameters.DeviceCapabilities.Capabilities = &caps;
                          }),
            STATUS_UNSUCCESSFUL);

  USB_TOPOLOGY_ADDRESS address;
  // Filled with 0xEE so the zero fields checked below must have been written by the bus.
  std::memset(&address, 0xEE, sizeof(address));
  // Sent as an internal control request to the child; Wait returns true once it completes.
  auto topology = SubmitControl(pdo, IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS, &address);
  ASSERT_TRUE(topology->Wait());
  EXPECT_EQ(topology->status(), STATUS_SUCCESS);
  // The root hub port number is the device number; the PCI bus number and the first hub port are
  // zero.
  EXPECT_EQ(address.RootHubPortNumber, 7);
  EXPECT_EQ(address.PciBusNumber, 0u);
  EXPECT_EQ(address.HubPortNumber[0], 0);

  // Unplug: the device leaves the bus relations and is removed; the program's event says so.
  EXPECT_EQ(program_.Unplug(), STATUS_SUCCESS);
  ASSERT_TRUE(pnp_->WaitIdle());
  EXPECT_TRUE(pnp_->Children().empty());
  EXPECT_TRUE(kmodel::EnabledInterfaces(kUsbDeviceInterface).empty());
  // A zero timeout only tests whether the event is already signaled, without waiting.
  EXPECT_TRUE(kmodel::WaitObject(program_.process().Object(program_.event()), 0));
}

TEST_F(ChildTest, DeviceNumbersAreTheFirstFreeAtOrAboveTheWantedOne) {
  // A second program is needed because a handle that already has a device refuses another plug
  // with STATUS_DEVICE_BUSY.
  ServingProgram second;
  ASSERT_EQ(second.Open(), STATUS_SUCCESS);
  ULONG a = 0, b = 0;
  ASSERT_EQ(program_.Plug(0, {}, &a), STATUS_SUCCESS);
  ASSERT_EQ(second.Plug(-5, {}, &b), STATUS_SUCCESS);
  // Wanted 0 gives 1 and wanted -5 gives 2: the search starts at 1 at the lowest, and 1 is taken
  // by the time the second plug searches.
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(b, 2u);
  // The largest number still has an instance ID that holds it.
  ServingProgram third;
  ASSERT_EQ(third.Open(), STATUS_SUCCESS);
  ULONG c = 0;
  // Wants the largest signed 32-bit value; the test then looks for an instance ID made of its
  // decimal digits followed by a 2.
  ASSERT_EQ(third.Plug(0x7FFFFFFF, {}, &c), STATUS_SUCCESS);
  ASSERT_TRUE(pnp_->WaitIdle());
  bool found = false;
  for (auto& child : pnp_->Children())
    found |= child.instanceId == u"21474836472";
  EXPECT_TRUE(found);
  // Closed here because the fixture's TearDown only closes program_.
  second.Close();
  third.Close();
}

TEST_F(ChildTest, PlugInChecksItsRecordHandleAndCaller) {
  // The second argument is the event handle, 0 here and the bad 0x999 below; the third is the
  // wanted number.
  std::vector<uint8_t> record =
      PlugInRecord(reinterpret_cast<uintptr_t>(program_.semaphore()), 0, 1, u"A", u"B", u"C");
  // One byte short of the full record, and that size alone is refused.
  record.pop_back();  // 1583 bytes
  EXPECT_EQ(program_.Control(IOCTL_VHUB_PLUGIN, record, 4, nullptr, nullptr),
            STATUS_INVALID_PARAMETER);

  // The semaphore must be a semaphore of the caller's, open for modify-state access.
  HANDLE waitOnly = program_.process().CreateSemaphore(0, 5, SYNCHRONIZE);
  struct Case {
    const char* name;
    uint64_t semaphore;
    NTSTATUS expected;
  } cases[] = {
      {"no handle", 0, STATUS_INVALID_HANDLE},
      {"an event", reinterpret_cast<uintptr_t>(program_.event()), STATUS_OBJECT_TYPE_MISMATCH},
      {"no modify access", reinterpret_cast<uintptr_t>(waitOnly), STATUS_ACCESS_DENIED},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(program_.Control(IOCTL_VHUB_PLUGIN, PlugInRecord(c.semaphore, 0, 1, u"A", u"B", u"C"),
                               4, nullptr, nullptr),
              c.expected);
  }
  // A bad event handle only leaves the device without an event; the handle then is busy.
  ULONG returned = 0;
  // Event handle 0x999 is not a valid handle, yet the plug succeeds; an output length of 0 leaves
  // the number unwritten.
  EXPECT_EQ(program_.Control(IOCTL_VHUB_PLUGIN,
                             PlugInRecord(reinterpret_cast<uintptr_t>(program_.semaphore()), 0x999,
                                          1, u"A", u"B", u"C"),
                             0, nullptr, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 0u);  // no room for the number
  // This handle now has a device, so a second plug on it is refused.
  EXPECT_EQ(program_.Plug(1), STATUS_DEVICE_BUSY);
  program_.process().CloseHandle(waitOnly);
  ASSERT_TRUE(pnp_->WaitIdle());
  // Only the device from the successful plug is on the bus, since each refused plug left nothing
  // behind.
  EXPECT_EQ(pnp_->Children().size(), 1u);
}

TEST_F(ChildTest, ChildAnswersItsPnpQueriesAndHandsOutTheUsbInterface) {
  PDEVICE_OBJECT pdo = PlugIn(1);
  ASSERT_NE(pdo, nullptr);
  // The child refuses ejection.
  EXPECT_EQ(pnp_->SendPnp(pdo, IRP_MN_EJECT), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(pnp_->SendPnp(pdo, IRP_MN_QUERY_RESOURCES), STATUS_NOT_SUPPORTED);  // unchanged
  EXPECT_EQ(pnp_->SendPnp(
                pdo, IRP_MN_QUERY_ID,
                [](PIO_STACK_LOCATION s) { s->Parameters.QueryId.IdType = BusQueryContainerID; }),
            STATUS_NOT_SUPPORTED);
  ULONG_PTR info = 0;
  // info receives the IRP's Information, here a pool buffer that the caller owns and frees below.
  ASSERT_EQ(pnp_->SendPnp(pdo, IRP_MN_QUERY_BUS_INFORMATION, {}, &info), STATUS_SUCCESS);
  auto* bus = reinterpret_cast<PPNP_BUS_INFORMATION>(info);
  const GUID usb = {0x9D7DEBBC, 0xC85D, 0x11D1, {0x9E, 0xB4, 0x00, 0x60, 0x08, 0xC3, 0xA1, 0x9A}};
  EXPECT_TRUE(IsEqualGUID(bus->BusTypeGuid, usb));
  EXPECT_EQ(bus->LegacyBusType, PNPBus);
  ExFreePool(bus);
  ASSERT_EQ(pnp_->SendPnp(
                pdo, IRP_MN_QUERY_DEVICE_RELATIONS,
                [](PIO_STACK_LOCATION s) {
                  s->Parameters.QueryDeviceRelations.Type = TargetDeviceRelation;
                },
                &info),
            STATUS_SUCCESS);
  auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(info);
  EXPECT_EQ(relations->Count, 1u);
  EXPECT_EQ(relations->Objects[0], pdo);
  // The relation holds a reference on the PDO that the receiver must drop before freeing the list.
  ObDereferenceObject(relations->Objects[0]);
  ExFreePool(relations);

  // The USB bus interface, by version: sizes as defined, functions from their version on.
  struct Case {
    USHORT version;
    USHORT size;
    NTSTATUS expected;
  } cases[] = {
      {0, sizeof(USB_BUS_INTERFACE_USBDI_V0), STATUS_SUCCESS},
      {1, sizeof(USB_BUS_INTERFACE_USBDI_V1), STATUS_SUCCESS},
      {2, sizeof(USB_BUS_INTERFACE_USBDI_V2), STATUS_SUCCESS},
      {3, sizeof(USB_BUS_INTERFACE_USBDI_V3), STATUS_SUCCESS},
      {3, sizeof(USB_BUS_INTERFACE_USBDI_V2), STATUS_INVALID_PARAMETER},
      {4, sizeof(USB_BUS_INTERFACE_USBDI_V3), STATUS_INVALID_PARAMETER},
  };
  // Read through the extension to watch the reference count that the interface takes and gives
  // back.
  auto* child = static_cast<VhubChild*>(pdo->DeviceExtension);
  for (auto& c : cases) {
    SCOPED_TRACE(c.version);
    // Always the V3 size, so no version asked for can write past the buffer.
    USB_BUS_INTERFACE_USBDI_V3 usbdi{};
    NTSTATUS s = pnp_->SendPnp(pdo, IRP_MN_QUERY_INTERFACE, [&](PIO_STACK_LOCATION st) {
      st->Parameters.QueryInterface.InterfaceType = &kUsbdiInterface;
      st->Parameters.QueryInterface.Version = c.version;
      st->Parameters.QueryInterface.Size = c.size;
      st->Parameters.QueryInterface.Interface = reinterpret_cast<PINTERFACE>(&usbdi);
    });
    EXPECT_EQ(s, c.expected);
    if (!NT_SUCCESS(s))
      continue;
    // The bus writes back the size asked for, not the size of its largest version.
    EXPECT_EQ(usbdi.Size, c.size);
    EXPECT_EQ(child->InterfaceReferences, 1);
    USBD_VERSION_INFORMATION v{};
    ULONG caps = 9;
    usbdi.GetUSBDIVersion(usbdi.BusContext, &v, &caps);
    EXPECT_EQ(v.USBDI_Version, 0x600u);
    EXPECT_EQ(v.Supported_USB_Version, 0x200u);
    // This bus answers QueryBusTime with STATUS_UNSUCCESSFUL.
    EXPECT_EQ(usbdi.QueryBusTime(usbdi.BusContext, &caps), STATUS_UNSUCCESSFUL);
    // IsDeviceHighSpeed is filled only from version 1 on and QueryControllerType only from version
    // 3 on; lower versions leave the zeroed pointers.
    EXPECT_EQ(usbdi.IsDeviceHighSpeed != nullptr, c.version >= 1);
    if (c.version >= 1) {
      EXPECT_TRUE(usbdi.IsDeviceHighSpeed(usbdi.BusContext));
    }
    EXPECT_EQ(usbdi.QueryControllerType != nullptr, c.version >= 3);
    // Dropping the one reference the query took brings the count back to zero before the next
    // case.
    usbdi.InterfaceDereference(usbdi.BusContext);
    EXPECT_EQ(child->InterfaceReferences, 0);
  }
}

TEST_F(ChildTest, InternalControlRequestsOfFunctionDrivers) {
  PDEVICE_OBJECT pdo = PlugIn(1);
  ASSERT_NE(pdo, nullptr);
  ULONG port = 0;
  auto status = SubmitControl(pdo, IOCTL_INTERNAL_USB_GET_PORT_STATUS, &port);
  ASSERT_TRUE(status->Wait());
  EXPECT_EQ(status->status(), STATUS_SUCCESS);
  EXPECT_EQ(port, 3u);
  // 0x22002B succeeds without an argument; the other codes fail with STATUS_INVALID_PARAMETER when
  // their argument is missing, and with one, 0x22044F and 0x220123 are refused as invalid device
  // requests.
  struct Case {
    ULONG code;
    bool argument;
    NTSTATUS expected;
  } cases[] = {
      {0x22002B, false, STATUS_SUCCESS},
      {IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS, false, STATUS_INVALID_PARAMETER},
      {0x22044F, false, STATUS_INVALID_PARAMETER},
      {0x22044F, true, STATUS_INVALID_DEVICE_REQUEST},
      {IOCTL_INTERNAL_USB_SUBMIT_URB, false, STATUS_INVALID_PARAMETER},
      {0x220123, true, STATUS_INVALID_DEVICE_REQUEST},
  };
  // A zeroed 64-byte buffer serves as the argument in every case that has one.
  uint8_t scratch[64] = {};
  for (auto& c : cases) {
    SCOPED_TRACE(c.code);
    auto r = SubmitControl(pdo, c.code, c.argument ? scratch : nullptr);
    ASSERT_TRUE(r->Wait());
    EXPECT_EQ(r->status(), c.expected);
  }
  ObReferenceObject(pdo);  // as the function driver above it holds it
  ASSERT_EQ(program_.Unplug(), STATUS_SUCCESS);
  // Sent after unplug while the extra reference keeps the PDO, and it fails with
  // STATUS_DEVICE_NOT_CONNECTED.
  auto late = BulkTransfer(pdo, 0x81, 8);
  ASSERT_TRUE(late->Wait());
  EXPECT_EQ(late->status(), STATUS_DEVICE_NOT_CONNECTED);
  // The transfer is released while the PDO reference is still held.
  late.reset();
  ObDereferenceObject(pdo);
}

TEST_F(ChildTest, RemovalOfAPresentDeviceKeepsItForTheNextStart) {
  PDEVICE_OBJECT pdo = PlugIn(1);
  ASSERT_NE(pdo, nullptr);
  auto* child = static_cast<VhubChild*>(pdo->DeviceExtension);
  // A removal sent while the device is still plugged in sets the child back to not started instead
  // of deleting it, disables its interface and signals the program's event.
  EXPECT_EQ(pnp_->SendPnp(pdo, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(pnp_->SendPnp(pdo, IRP_MN_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(child->Common.PnpState, kVhubNotStarted);
  EXPECT_TRUE(kmodel::EnabledInterfaces(kUsbDeviceInterface).empty());
  EXPECT_TRUE(kmodel::WaitObject(program_.process().Object(program_.event()), 0));
  // The same PDO starts again and gets its interface back.
  EXPECT_EQ(pnp_->SendPnp(pdo, IRP_MN_START_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(child->Common.PnpState, kVhubStarted);
  EXPECT_EQ(kmodel::EnabledInterfaces(kUsbDeviceInterface), std::vector<PDEVICE_OBJECT>{pdo});
}

TEST_F(ChildTest, SurpriseRemovalOfTheBusTakesItsChildrenAlong) {
  PDEVICE_OBJECT pdo = PlugIn(1);
  ASSERT_NE(pdo, nullptr);
  // Nothing answers this transfer, so it stays pending.
  auto pending = BulkTransfer(pdo, 0x81, 8);
  EXPECT_EQ(pending->pending->returned(), STATUS_PENDING);
  // Runs on its own thread because the bus removal blocks until the program's handle is closed
  // below.
  std::thread remover([&] { pnp_->SurpriseRemoveBus(); });
  // The children's removal drains them before the bus waits for the program's handle.
  ASSERT_TRUE(pending->Wait());
  EXPECT_EQ(pending->status(), STATUS_CANCELLED);
  // Beyond the IRP's cancellation, the URB carries kVhubUsbdError.
  EXPECT_EQ(pending->urb()->UrbHeader.Status, kVhubUsbdError);
  EXPECT_EQ(program_.Fetch().status, STATUS_INVALID_DEVICE_STATE);  // the bus is not started
  // Closing the handle lets the bus removal finish, so join returns.
  program_.Close();
  remover.join();
  EXPECT_TRUE(pnp_->Children().empty());
}

}  // namespace
}  // namespace vhubtest
