// The control interface of the bus: handles of the serving program.
#include "core/Vhub.h"

namespace {

// What a handle of the control interface remembers.
struct VhubHandle {
  KSPIN_LOCK Lock;
  VhubChild* Child;  // referenced while the handle holds it
};

}  // namespace

NTSTATUS VhubControlCreate(VhubBus* bus, PIRP irp) {
  if (!VhubIoIncrement(bus))
    return VhubCompleteRequest(irp, STATUS_INVALID_DEVICE_STATE, 0);
  if (!bus->Started) {
    VhubIoDecrement(bus);
    return VhubCompleteRequest(irp, STATUS_INVALID_DEVICE_STATE, 0);
  }
  // The serving program runs as SYSTEM or an administrator; nobody else may plug devices in.
  if (!KpCreatorIsPrivileged(irp)) {
    VhubIoDecrement(bus);
    return VhubCompleteRequest(irp, STATUS_ACCESS_DENIED, 0);
  }
  auto* handle = static_cast<VhubHandle*>(VhubAllocate(FALSE, sizeof(VhubHandle), kVhubTagData));
  if (!handle) {
    VhubIoDecrement(bus);
    return VhubCompleteRequest(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
  }
  KeInitializeSpinLock(&handle->Lock);
  handle->Child = nullptr;
  IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext = handle;
  InterlockedIncrement(&bus->OpenHandles);
  // The handle keeps its count until its cleanup.
  return VhubCompleteRequest(irp, STATUS_SUCCESS, 0);
}

NTSTATUS VhubControlCleanup(VhubBus* bus, PIRP irp) {
  InterlockedDecrement(&bus->OpenHandles);
  VhubIoDecrement(bus);
  return VhubCompleteRequest(irp, STATUS_SUCCESS, 0);
}

NTSTATUS VhubControlClose(VhubBus*, PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  if (file && file->FsContext) {
    ExFreePoolWithTag(file->FsContext, kVhubTagData);
    file->FsContext = nullptr;
  }
  return VhubCompleteRequest(irp, STATUS_SUCCESS, 0);
}

NTSTATUS VhubControlDeviceControl(VhubBus* bus, PIRP irp) {
  if (!bus->Started)
    return VhubCompleteRequest(irp, STATUS_INVALID_DEVICE_STATE, 0);
  return VhubCompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
}
