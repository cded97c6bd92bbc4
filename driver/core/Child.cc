// Child devices of the bus.
#include "core/Vhub.h"

NTSTATUS VhubChildPnp(VhubChild*, PIRP irp) {
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS VhubChildPower(VhubChild*, PIRP irp) {
  PoStartNextPowerIrp(irp);
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS VhubChildInternalControl(VhubChild*, PIRP irp) {
  return VhubCompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

void VhubDestroyChild(VhubChild* child) {
  IoDeleteDevice(child->Common.Self);
}

void VhubDrainChild(VhubChild*) {}
