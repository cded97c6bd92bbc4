// Driver entry, the bus device object, its PnP state machine, bus relations, removal, power and
// the WMI data block.
#include "core/Vhub.h"

// Set once in DriverEntry to the driver object this module was loaded with.
PDRIVER_OBJECT g_vhubDriver;
// A NUL-terminated nonpaged copy of the service key path made in DriverEntry; WMI registration
// hands it out as the registry path, and VhubUnload frees it.
UNICODE_STRING g_vhubRegistryPath;
// Defaults of 6.1 until DriverEntry replaces them with PsGetVersion's answer; VhubAllocate reads
// them to choose the nonpaged pool type.
ULONG g_vhubOsMajor = 6;
ULONG g_vhubOsMinor = 1;

// The device interface class registered on the PDO in VhubAddDevice and enabled only while the bus
// is started.
const GUID kVhubControlInterface = {0xA82336BD,
                                    0x583F,
                                    0x4BC2,
                                    {0x8E, 0xA4, 0xCE, 0x6C, 0xCF, 0xF1, 0x4D, 0xBF}};
const GUID kVhubWmiBlock = {0xFD2700E7,
                            0x1773,
                            0x43AB,
                            {0x82, 0xB5, 0xE6, 0xF1, 0x1C, 0x14, 0x97, 0xC8}};

namespace {

// One data block with one instance; the WMI callbacks below know it as guid index 0 and refuse any
// other index.
WMIGUIDREGINFO g_wmiGuids[] = {{&kVhubWmiBlock, 1, 0}};

DRIVER_DISPATCH VhubDispatchIo;
DRIVER_DISPATCH VhubDispatchPnp;
DRIVER_DISPATCH VhubDispatchPower;
DRIVER_ADD_DEVICE VhubAddDevice;
DRIVER_UNLOAD VhubUnload;

// Forwards the request unchanged and gives up the count VhubIoIncrement took for it, so callers
// must hold such a count and must not touch the request afterwards.
NTSTATUS PassDown(VhubBus* bus, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(bus->LowerDevice, irp);
  VhubIoDecrement(bus);
  return status;
}

// Signals the waiter only when the lower driver returned pending; returning
// more-processing-required halts completion, so the request is still the caller's to complete.
NTSTATUS OnStartCompleted(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  if (irp->PendingReturned)
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the request down and waits for the lower driver to finish it; the request stays ours.
NTSTATUS ForwardAndWait(VhubBus* bus, PIRP irp) {
  // The event lives on this stack, so when the call pends the wait must finish before this
  // function returns.
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, OnStartCompleted, &event, TRUE, TRUE, TRUE);
  NTSTATUS status = IoCallDriver(bus->LowerDevice, irp);
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = irp->IoStatus.Status;
  }
  return status;
}

// Instance names come from the PDO, and the MOF resource is named BusEnumWMI; the registry path is
// the copy kept since DriverEntry.
NTSTATUS WmiRegInfo(PDEVICE_OBJECT device,
                    PULONG flags,
                    PUNICODE_STRING,
                    PUNICODE_STRING* path,
                    PUNICODE_STRING mofName,
                    PDEVICE_OBJECT* pdo) {
  auto* bus = static_cast<VhubBus*>(device->DeviceExtension);
  *flags = WMIREG_FLAG_INSTANCE_PDO;
  *path = &g_vhubRegistryPath;
  *pdo = bus->UnderlyingPdo;
  RtlInitUnicodeString(mofName, KP_TEXT("BusEnumWMI"));
  return STATUS_SUCCESS;
}

NTSTATUS WmiQueryBlock(PDEVICE_OBJECT device,
                       PIRP irp,
                       ULONG guidIndex,
                       ULONG,
                       ULONG,
                       PULONG lengths,
                       ULONG available,
                       PUCHAR buffer) {
  auto* bus = static_cast<VhubBus*>(device->DeviceExtension);
  if (guidIndex != 0) {
    return WmiCompleteRequest(device, irp, STATUS_WMI_GUID_NOT_FOUND, 0, IO_NO_INCREMENT);
  }
  // The block is two ULONGs, 8 bytes; a smaller or missing buffer fails with 8 reported as the
  // size needed, so the caller can retry.
  const ULONG size = 2 * sizeof(ULONG);
  if (available < size || !buffer) {
    return WmiCompleteRequest(device, irp, STATUS_BUFFER_TOO_SMALL, size, IO_NO_INCREMENT);
  }
  RtlCopyMemory(buffer, &bus->WmiValue1, sizeof(ULONG));
  RtlCopyMemory(buffer + sizeof(ULONG), &bus->WmiValue2, sizeof(ULONG));
  if (lengths)
    *lengths = size;
  return WmiCompleteRequest(device, irp, STATUS_SUCCESS, size, IO_NO_INCREMENT);
}

NTSTATUS WmiSetBlock(PDEVICE_OBJECT device,
                     PIRP irp,
                     ULONG guidIndex,
                     ULONG,
                     ULONG size,
                     PUCHAR buffer) {
  auto* bus = static_cast<VhubBus*>(device->DeviceExtension);
  NTSTATUS status = STATUS_SUCCESS;
  if (guidIndex != 0) {
    status = STATUS_WMI_GUID_NOT_FOUND;
  } else if (size < 2 * sizeof(ULONG) || !buffer) {
    // A set must carry the whole 8-byte block; 7 bytes or fewer fail with buffer-too-small and
    // store nothing.
    status = STATUS_BUFFER_TOO_SMALL;
  } else {
    // The first value is never written.
    RtlCopyMemory(&bus->WmiValue2, buffer + sizeof(ULONG), sizeof(ULONG));
  }
  return WmiCompleteRequest(device, irp, status, 0, IO_NO_INCREMENT);
}

NTSTATUS WmiSetItem(PDEVICE_OBJECT device,
                    PIRP irp,
                    ULONG guidIndex,
                    ULONG,
                    ULONG item,
                    ULONG size,
                    PUCHAR buffer) {
  auto* bus = static_cast<VhubBus*>(device->DeviceExtension);
  // Any item of block 0 other than item 2 stays read-only; item 2 needs at least 4 bytes and
  // replaces WmiValue2.
  NTSTATUS status = STATUS_WMI_READ_ONLY;
  if (guidIndex != 0) {
    status = STATUS_WMI_GUID_NOT_FOUND;
  } else if (item == 2) {
    if (size < sizeof(ULONG) || !buffer) {
      status = STATUS_BUFFER_TOO_SMALL;
    } else {
      RtlCopyMemory(&bus->WmiValue2, buffer, sizeof(ULONG));
      status = STATUS_SUCCESS;
    }
  }
  return WmiCompleteRequest(device, irp, status, 0, IO_NO_INCREMENT);
}

// Fills the WMILIB context that BusSystemControl passes to WmiSystemControl and resets both values
// to 0 on every start. It records whether registration succeeded, so DisableInterfaces deregisters
// only what was registered.
NTSTATUS WmiRegister(VhubBus* bus) {
  bus->WmiLibInfo.GuidCount = 1;
  bus->WmiLibInfo.GuidList = g_wmiGuids;
  bus->WmiLibInfo.QueryWmiRegInfo = WmiRegInfo;
  bus->WmiLibInfo.QueryWmiDataBlock = WmiQueryBlock;
  bus->WmiLibInfo.SetWmiDataBlock = WmiSetBlock;
  bus->WmiLibInfo.SetWmiDataItem = WmiSetItem;
  bus->WmiLibInfo.ExecuteWmiMethod = nullptr;
  bus->WmiLibInfo.WmiFunctionControl = nullptr;
  bus->WmiValue1 = 0;
  bus->WmiValue2 = 0;
  NTSTATUS status = IoWMIRegistrationControl(bus->Common.Self, WMIREG_ACTION_REGISTER);
  bus->WmiRegistered = NT_SUCCESS(status);
  return status;
}

// Disables the control interface and leaves WMI; safe to call when either is already off.
void DisableInterfaces(VhubBus* bus) {
  if (bus->InterfaceName.Buffer)
    IoSetDeviceInterfaceState(&bus->InterfaceName, FALSE);
  if (bus->WmiRegistered) {
    IoWMIRegistrationControl(bus->Common.Self, WMIREG_ACTION_DEREGISTER);
    bus->WmiRegistered = FALSE;
  }
}

// The lower stack must start first; then the interface is enabled, the device enters D0 and WMI
// registers. The bus reads as started only if every step succeeds.
NTSTATUS StartBus(VhubBus* bus, PIRP irp) {
  NTSTATUS status = ForwardAndWait(bus, irp);
  if (NT_SUCCESS(status))
    status = IoSetDeviceInterfaceState(&bus->InterfaceName, TRUE);
  if (NT_SUCCESS(status)) {
    POWER_STATE power;
    power.DeviceState = PowerDeviceD0;
    bus->Common.DevicePowerState = PowerDeviceD0;
    PoSetPowerState(bus->Common.Self, DevicePowerState, power);
    status = WmiRegister(bus);
    // A start that fails half-way leaves nothing enabled.
    if (!NT_SUCCESS(status))
      IoSetDeviceInterfaceState(&bus->InterfaceName, FALSE);
  }
  if (NT_SUCCESS(status)) {
    VhubSetState(&bus->Common, kVhubStarted);
    InterlockedExchange(&bus->Started, TRUE);
  }
  // ForwardAndWait kept the request, so it is completed here with the lower driver's Information,
  // and the count BusPnp took is released.
  VhubCompleteRequest(irp, status, irp->IoStatus.Information);
  VhubIoDecrement(bus);
  return status;
}

// Builds the child list for the PnP manager; when a driver above already answered and there are no
// children, that answer passes down untouched.
NTSTATUS QueryBusRelations(VhubBus* bus, PIRP irp) {
  ExAcquireFastMutex(&bus->ChildMutex);
  auto* old = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
  if (old && bus->ChildCount == 0) {
    ExReleaseFastMutex(&bus->ChildMutex);
    return PassDown(bus, irp);
  }
  ULONG previous = old ? old->Count : 0;
  ULONG present = 0;
  for (PLIST_ENTRY e = bus->Children.Flink; e != &bus->Children; e = e->Flink) {
    if (CONTAINING_RECORD(e, VhubChild, Link)->Present)
      ++present;
  }
  // Slots hold the earlier answer's objects plus each present child. With 2 earlier objects and 3
  // children, 2 of them present, slots is 4 and size is the header plus 3 extra pointers, since
  // DEVICE_RELATIONS already holds one.
  ULONG slots = previous + present;
  SIZE_T size = sizeof(DEVICE_RELATIONS) + sizeof(PDEVICE_OBJECT) * (slots ? slots - 1 : 0);
  // The list comes from paged pool, which is allowed at the APC level the fast mutex raises to.
  auto* relations = static_cast<PDEVICE_RELATIONS>(VhubAllocate(TRUE, size, kVhubTagData));
  if (!relations) {
    ExReleaseFastMutex(&bus->ChildMutex);
    VhubCompleteRequest(irp, STATUS_INSUFFICIENT_RESOURCES, irp->IoStatus.Information);
    VhubIoDecrement(bus);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  ULONG n = 0;
  for (; n < previous; ++n)
    relations->Objects[n] = old->Objects[n];
  for (PLIST_ENTRY e = bus->Children.Flink; e != &bus->Children; e = e->Flink) {
    VhubChild* child = CONTAINING_RECORD(e, VhubChild, Link);
    if (child->Present) {
      // Each reported child gets a reference, which the PnP manager releases when it is done with
      // the list.
      ObReferenceObject(child->Common.Self);
      relations->Objects[n++] = child->Common.Self;
    } else {
      // Left out: its removal now destroys it.
      child->ReportedMissing = TRUE;
    }
  }
  relations->Count = n;
  // The earlier list's objects were copied along with their references, so only its memory is
  // freed.
  if (old)
    ExFreePool(old);
  irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
  irp->IoStatus.Status = STATUS_SUCCESS;
  ExReleaseFastMutex(&bus->ChildMutex);
  return PassDown(bus, irp);
}

// Unlinks every child without destroying it: each is left linked to itself, with no bus and marked
// missing, and the bus no longer counts it.
void SurpriseRemoveBus(VhubBus* bus) {
  VhubSetState(&bus->Common, kVhubSurpriseRemovePending);
  InterlockedExchange(&bus->Started, FALSE);
  DisableInterfaces(bus);
  ExAcquireFastMutex(&bus->ChildMutex);
  while (!IsListEmpty(&bus->Children)) {
    VhubChild* child = CONTAINING_RECORD(RemoveHeadList(&bus->Children), VhubChild, Link);
    InitializeListHead(&child->Link);
    child->Bus = nullptr;
    child->ReportedMissing = TRUE;
    --bus->ChildCount;
  }
  ExReleaseFastMutex(&bus->ChildMutex);
}

NTSTATUS RemoveBus(VhubBus* bus, PIRP irp) {
  // A surprise removal has already disabled the interface and WMI, so this step is skipped then.
  if (bus->Common.PnpState != kVhubSurpriseRemovePending)
    DisableInterfaces(bus);
  VhubSetState(&bus->Common, kVhubDeleted);
  // From here on, Removed makes VhubIoIncrement turn new requests away.
  InterlockedExchange(&bus->Removed, TRUE);
  InterlockedExchange(&bus->Started, FALSE);
  // This request's count and the base count; then every request in flight and every open
  // handle must be gone.
  VhubIoDecrement(bus);
  VhubIoDecrement(bus);
  // With only this request and the base count outstanding, the count goes 2, 1, 0 and the second
  // decrement signals RemoveEvent at once; otherwise the last request to finish signals it.
  KeWaitForSingleObject(&bus->RemoveEvent, Executive, KernelMode, FALSE, nullptr);

  // Children are taken off under the mutex and destroyed after it: destroying waits and deletes
  // device objects, which needs passive level.
  LIST_ENTRY doomed;
  InitializeListHead(&doomed);
  ExAcquireFastMutex(&bus->ChildMutex);
  while (!IsListEmpty(&bus->Children)) {
    VhubChild* child = CONTAINING_RECORD(RemoveHeadList(&bus->Children), VhubChild, Link);
    child->Bus = nullptr;
    --bus->ChildCount;
    if (child->Common.PnpState == kVhubSurpriseRemovePending) {
      // Its own removal follows from the PnP manager.
      InitializeListHead(&child->Link);
      child->ReportedMissing = TRUE;
    } else {
      InsertTailList(&doomed, &child->Link);
    }
  }
  ExReleaseFastMutex(&bus->ChildMutex);
  // Each doomed child is linked back to itself before it is destroyed, so its entry no longer
  // points into the local list.
  while (!IsListEmpty(&doomed)) {
    VhubChild* child = CONTAINING_RECORD(RemoveHeadList(&doomed), VhubChild, Link);
    InitializeListHead(&child->Link);
    VhubDestroyChild(child);
  }

  // The remove request goes down with no completion routine; only after that call is the bus
  // detached and its device object deleted, which frees this extension as well.
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoSkipCurrentIrpStackLocation(irp);
  NTSTATUS status = IoCallDriver(bus->LowerDevice, irp);
  IoDetachDevice(bus->LowerDevice);
  RtlFreeUnicodeString(&bus->InterfaceName);
  IoDeleteDevice(bus->Common.Self);
  return status;
}

// Every request takes a count on entry, and each branch below gives it back once: through
// PassDown, StartBus or an explicit decrement, or, for removal, through RemoveBus, which also
// drops the base count.
NTSTATUS BusPnp(VhubBus* bus, PIRP irp) {
  if (!VhubIoIncrement(bus))
    return VhubCompleteRequest(irp, STATUS_DELETE_PENDING, 0);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE:
      return StartBus(bus, irp);
    // Query-stop always fails with unsuccessful and is not passed down.
    case IRP_MN_QUERY_STOP_DEVICE:
      VhubCompleteRequest(irp, STATUS_UNSUCCESSFUL, 0);
      VhubIoDecrement(bus);
      return STATUS_UNSUCCESSFUL;
    case IRP_MN_CANCEL_STOP_DEVICE:
      // Goes back to the previous state only if the state is stop-pending; otherwise the state
      // stays as it is.
      VhubRestoreState(&bus->Common, kVhubStopPending);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(bus, irp);
    case IRP_MN_STOP_DEVICE:
      VhubSetState(&bus->Common, kVhubStopped);
      InterlockedExchange(&bus->Started, FALSE);
      // Waits for every other request: this one's count is set aside meanwhile.
      VhubIoDecrement(bus);
      // StopEvent is set when the count falls to the base count of 1. With two other requests in
      // flight the count drops from 4 to 3 here, and the wait lasts until both finish.
      KeWaitForSingleObject(&bus->StopEvent, Executive, KernelMode, FALSE, nullptr);
      // The request's count is taken back so that PassDown can release it.
      VhubIoIncrement(bus);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(bus, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
      // The serving program is never told to close its handles, so a removal that would wait
      // for them is refused instead.
      if (VhubRead(&bus->OpenHandles) > 0) {
        VhubCompleteRequest(irp, STATUS_UNSUCCESSFUL, 0);
        VhubIoDecrement(bus);
        return STATUS_UNSUCCESSFUL;
      }
      // Recording remove-pending lets a cancel restore the state held before the query.
      VhubSetState(&bus->Common, kVhubRemovePending);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(bus, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      VhubRestoreState(&bus->Common, kVhubRemovePending);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(bus, irp);
    case IRP_MN_SURPRISE_REMOVAL:
      SurpriseRemoveBus(bus);
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(bus, irp);
    case IRP_MN_REMOVE_DEVICE:
      return RemoveBus(bus, irp);
    case IRP_MN_QUERY_DEVICE_RELATIONS:
      // Only bus relations are answered here; other relation types go to the lower driver
      // unchanged.
      if (stack->Parameters.QueryDeviceRelations.Type == BusRelations) {
        return QueryBusRelations(bus, irp);
      }
      return PassDown(bus, irp);
    default:
      return PassDown(bus, irp);
  }
}

// For IrpProcessed, WMILIB has already completed the request; for IrpNotCompleted, it leaves
// completion to this driver; any other disposition means the request belongs to the lower driver.
NTSTATUS BusSystemControl(VhubBus* bus, PIRP irp) {
  if (!VhubIoIncrement(bus))
    return VhubCompleteRequest(irp, STATUS_DELETE_PENDING, 0);
  SYSCTL_IRP_DISPOSITION disposition = IrpNotWmi;
  NTSTATUS status = WmiSystemControl(&bus->WmiLibInfo, bus->Common.Self, irp, &disposition);
  switch (disposition) {
    case IrpProcessed:
      break;
    case IrpNotCompleted:
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      break;
    default:
      return PassDown(bus, irp);
  }
  VhubIoDecrement(bus);
  return status;
}

NTSTATUS VhubDispatchIo(PDEVICE_OBJECT device, PIRP irp) {
  auto* common = static_cast<VhubCommon*>(device->DeviceExtension);
  UCHAR major = IoGetCurrentIrpStackLocation(irp)->MajorFunction;
  // The bus serves the control interface's open, close, cleanup and I/O control, plus WMI; any
  // other major function fails.
  if (common->Kind == kVhubBus) {
    auto* bus = reinterpret_cast<VhubBus*>(common);
    switch (major) {
      case IRP_MJ_CREATE:
        return VhubControlCreate(bus, irp);
      case IRP_MJ_CLOSE:
        return VhubControlClose(bus, irp);
      case IRP_MJ_CLEANUP:
        return VhubControlCleanup(bus, irp);
      case IRP_MJ_DEVICE_CONTROL:
        return VhubControlDeviceControl(bus, irp);
      case IRP_MJ_SYSTEM_CONTROL:
        return BusSystemControl(bus, irp);
      default:
        return VhubCompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
  }
  // Only USB device children take I/O: internal control goes to the child code, and open, close
  // and cleanup succeed with nothing done. Root hub and host controller children fail every
  // request here.
  if (common->Kind == kVhubUsbDevice) {
    switch (major) {
      case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        return VhubChildInternalControl(reinterpret_cast<VhubChild*>(common), irp);
      case IRP_MJ_CREATE:
      case IRP_MJ_CLOSE:
      case IRP_MJ_CLEANUP:
        return VhubCompleteRequest(irp, STATUS_SUCCESS, 0);
      default:
        break;
    }
  }
  return VhubCompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

NTSTATUS VhubDispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  auto* common = static_cast<VhubCommon*>(device->DeviceExtension);
  switch (common->Kind) {
    case kVhubBus:
      return BusPnp(reinterpret_cast<VhubBus*>(common), irp);
    case kVhubUsbDevice:
    case kVhubRootHub:
    case kVhubHostController:
      // All three child kinds share VhubChildPnp, which takes the extension as a VhubChild.
      return VhubChildPnp(reinterpret_cast<VhubChild*>(common), irp);
    default:
      return VhubCompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

NTSTATUS VhubDispatchPower(PDEVICE_OBJECT device, PIRP irp) {
  auto* common = static_cast<VhubCommon*>(device->DeviceExtension);
  if (common->Kind == kVhubBus) {
    auto* bus = reinterpret_cast<VhubBus*>(common);
    // After removal has begun: delete pending (the removed flag is set with the deleted state).
    if (!VhubIoIncrement(bus)) {
      PoStartNextPowerIrp(irp);
      return VhubCompleteRequest(irp, STATUS_DELETE_PENDING, 0);
    }
    // The next power request is allowed before this one is passed down, and the count covers only
    // the call itself.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS status = PoCallDriver(bus->LowerDevice, irp);
    VhubIoDecrement(bus);
    return status;
  }
  // A deleted child, or an extension of no known child kind, fails with no-such-device instead of
  // reaching VhubChildPower.
  if (common->PnpState == kVhubDeleted || common->Kind < kVhubUsbDevice ||
      common->Kind > kVhubHostController) {
    PoStartNextPowerIrp(irp);
    return VhubCompleteRequest(irp, STATUS_NO_SUCH_DEVICE, 0);
  }
  return VhubChildPower(reinterpret_cast<VhubChild*>(common), irp);
}

NTSTATUS VhubAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  // The hardware ID is read only to fail early on a device the PnP manager cannot describe.
  ULONG length = 0;
  // The first call only learns the length; buffer-too-small is the expected answer.
  NTSTATUS status = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, 0, nullptr, &length);
  if (status != STATUS_BUFFER_TOO_SMALL && !NT_SUCCESS(status))
    return status;
  // The IDs buffer is zeroed with 4 bytes to spare and freed right after the second read, since
  // its contents are never used.
  PVOID ids = VhubAllocate(FALSE, length + 4, kVhubTagIds);
  if (!ids)
    return STATUS_INSUFFICIENT_RESOURCES;
  RtlZeroMemory(ids, length + 4);
  status = IoGetDeviceProperty(pdo, DevicePropertyHardwareID, length, ids, &length);
  ExFreePoolWithTag(ids, kVhubTagIds);
  if (!NT_SUCCESS(status))
    return status;

  PDEVICE_OBJECT device = nullptr;
  status = IoCreateDevice(driver, sizeof(VhubBus), nullptr, FILE_DEVICE_UNKNOWN,
                          FILE_DEVICE_SECURE_OPEN, FALSE, &device);
  if (!NT_SUCCESS(status))
    return status;
  auto* bus = static_cast<VhubBus*>(device->DeviceExtension);
  // The whole extension starts zeroed, so every field not set below, such as Started, Removed,
  // OpenHandles and WmiRegistered, begins at 0.
  RtlZeroMemory(bus, sizeof(*bus));
  bus->Common.Kind = kVhubBus;
  bus->Common.Self = device;
  bus->Common.PnpState = kVhubNotStarted;
  bus->Common.PreviousPnpState = kVhubNotStarted;
  bus->Common.DevicePowerState = PowerDeviceUnspecified;
  bus->UnderlyingPdo = pdo;
  // The base count of 1 stands for the device itself and is dropped only in RemoveBus; StopEvent
  // starts set because no request is in flight.
  bus->OutstandingIo = 1;
  KeInitializeEvent(&bus->StopEvent, NotificationEvent, TRUE);
  KeInitializeEvent(&bus->RemoveEvent, NotificationEvent, FALSE);
  InitializeListHead(&bus->Children);
  ExInitializeFastMutex(&bus->ChildMutex);
  // DO_POWER_PAGABLE asks the power manager to send power requests at passive level.
  device->Flags |= DO_POWER_PAGABLE;

  // The interface is only registered here; StartBus enables it.
  status = IoRegisterDeviceInterface(pdo, &kVhubControlInterface, nullptr, &bus->InterfaceName);
  if (!NT_SUCCESS(status)) {
    IoDeleteDevice(device);
    return status;
  }
  // A failure here undoes the earlier steps in reverse: the interface name is freed, then the
  // device is deleted.
  bus->LowerDevice = IoAttachDeviceToDeviceStack(device, pdo);
  if (!bus->LowerDevice) {
    RtlFreeUnicodeString(&bus->InterfaceName);
    IoDeleteDevice(device);
    return STATUS_NO_SUCH_DEVICE;
  }
  // The initializing flag is cleared last, once the extension and the attachment are complete.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

// DriverEntry allocated the copy with kVhubTagIds, so it is freed with the same tag, and Buffer is
// left null.
void VhubUnload(PDRIVER_OBJECT) {
  if (g_vhubRegistryPath.Buffer)
    ExFreePoolWithTag(g_vhubRegistryPath.Buffer, kVhubTagIds);
  g_vhubRegistryPath.Buffer = nullptr;
}

}  // namespace

PVOID VhubAllocate(BOOLEAN paged, SIZE_T size, ULONG tag) {
  if (paged)
    return ExAllocatePoolWithTag(PagedPool, size, tag);
  // Version 6.3 and later get NonPagedPoolNx: 6.1 gives NonPagedPool, while 6.3 or 10.0 gives the
  // no-execute pool.
  bool nx = g_vhubOsMajor > 6 || (g_vhubOsMajor == 6 && g_vhubOsMinor >= 3);
  return ExAllocatePoolWithTag(nx ? NonPagedPoolNx : NonPagedPool, size, tag);
}

// Waits on a timer kept in nonpaged pool. The due time is relative, in 100-nanosecond units, so 50
// ms becomes -500,000. If the timer cannot be allocated, it returns at once without waiting.
void VhubWaitMilliseconds(ULONG ms) {
  auto* timer = static_cast<PKTIMER>(VhubAllocate(FALSE, sizeof(KTIMER), kVhubTagData));
  if (!timer)
    return;
  KeInitializeTimer(timer);
  LARGE_INTEGER due;
  due.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
  KeSetTimer(timer, due, nullptr);
  KeWaitForSingleObject(timer, Executive, KernelMode, FALSE, nullptr);
  ExFreePoolWithTag(timer, kVhubTagData);
}

BOOLEAN VhubIoIncrement(VhubBus* bus) {
  // A step from 1 to 2 means the first request beyond the base count, so StopEvent is cleared.
  if (InterlockedIncrement(&bus->OutstandingIo) == 2)
    KeClearEvent(&bus->StopEvent);
  // The count is raised before Removed is read, so once RemoveBus sets the flag, a request either
  // is counted and waited for, or is turned away with its count undone.
  if (VhubRead(&bus->Removed)) {
    VhubIoDecrement(bus);
    return FALSE;
  }
  return TRUE;
}

// Reaching 1 leaves only the base count, which is what a stop waits for; reaching 0 means the base
// count is gone too, which wakes RemoveBus.
void VhubIoDecrement(VhubBus* bus) {
  LONG n = InterlockedDecrement(&bus->OutstandingIo);
  if (n == 1)
    KeSetEvent(&bus->StopEvent, IO_NO_INCREMENT, FALSE);
  if (n == 0)
    KeSetEvent(&bus->RemoveEvent, IO_NO_INCREMENT, FALSE);
}

// Keeps one step of history, so a cancelled query can go back one state.
void VhubSetState(VhubCommon* common, ULONG state) {
  common->PreviousPnpState = common->PnpState;
  common->PnpState = state;
}

void VhubRestoreState(VhubCommon* common, ULONG ifState) {
  if (common->PnpState == ifState)
    common->PnpState = common->PreviousPnpState;
}

// Returns the status, so a dispatch routine can complete and return in one statement.
NTSTATUS VhubCompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The registry path passed in is copied into nonpaged pool with a terminating NUL: a Length of 100
// bytes gives a 102-byte buffer with the NUL at index 50.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  g_vhubDriver = driver;
  USHORT bytes = registryPath->Length;
  auto* copy = static_cast<PWSTR>(VhubAllocate(FALSE, bytes + sizeof(WCHAR), kVhubTagIds));
  if (!copy)
    return STATUS_INSUFFICIENT_RESOURCES;
  RtlCopyMemory(copy, registryPath->Buffer, bytes);
  copy[bytes / sizeof(WCHAR)] = 0;
  g_vhubRegistryPath.Buffer = copy;
  g_vhubRegistryPath.Length = bytes;
  g_vhubRegistryPath.MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  ULONG major = 6;
  ULONG minor = 1;
  // The OS version is read before any device exists, so every VhubAllocate call for a device sees
  // it.
  PsGetVersion(&major, &minor, nullptr, nullptr);
  g_vhubOsMajor = major;
  g_vhubOsMinor = minor;

  driver->DriverExtension->AddDevice = VhubAddDevice;
  driver->DriverUnload = VhubUnload;
  // Every major function except PnP and power enters VhubDispatchIo, which sorts requests by
  // device kind.
  driver->MajorFunction[IRP_MJ_CREATE] = VhubDispatchIo;
  driver->MajorFunction[IRP_MJ_CLOSE] = VhubDispatchIo;
  driver->MajorFunction[IRP_MJ_CLEANUP] = VhubDispatchIo;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = VhubDispatchIo;
  driver->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = VhubDispatchIo;
  driver->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = VhubDispatchIo;
  driver->MajorFunction[IRP_MJ_PNP] = VhubDispatchPnp;
  driver->MajorFunction[IRP_MJ_POWER] = VhubDispatchPower;
  return STATUS_SUCCESS;
}
