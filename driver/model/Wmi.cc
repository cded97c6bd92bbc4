/*
 * Keeps a process-wide record of registered WMI providers, with a one-shot registration failure a
 * test can arm. Each consumer call builds a WmiRequest on its own stack and sends its address in
 * Parameters.WMI.Buffer of one system-control request, which Send waits for. The request struct
 * therefore lives for the whole request. On the driver side, WmiSystemControl handles the request
 * only when ProviderId names its own device. It finds the GUID's index in the driver's
 * WMILIB_CONTEXT and hands the request's data pointer and size to the matching callback. That
 * callback, or WmiCompleteRequest, sets the status and the used size the consumer reads back.
 */
#include "model/Wmi.h"

#include <set>

#include "model/ModelInternal.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace kmodel {
namespace {

// The registered providers, and the registration a test has made fail.
struct WmiRecords {
  platform::Mutex lock;
  std::set<PDEVICE_OBJECT> providers GUARDED_BY(lock);
  // STATUS_SUCCESS means disarmed. Any other status is returned by the next REGISTER and then
  // reset, so exactly one registration fails.
  NTSTATUS failRegistration GUARDED_BY(lock) = STATUS_SUCCESS;
};
// Function-local static: one instance per process, built on the first call from any thread.
WmiRecords& Records() {
  static WmiRecords r;
  return r;
}

// What a system-control request of the model carries in Parameters.WMI.Buffer.
struct WmiRequest {
  const GUID* guid;
  ULONG item;
  PUCHAR data;
  ULONG size;
  WmiRegistration* registration;
};

NTSTATUS Send(PDEVICE_OBJECT provider, UCHAR minor, WmiRequest* request, ULONG* used) {
  PIRP irp = AllocateStackIrp(provider, IRP_MJ_SYSTEM_CONTROL, minor);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  // WmiSystemControl compares this pointer with its own device to decide whether to handle the
  // request or forward it.
  next->Parameters.WMI.ProviderId = reinterpret_cast<ULONG_PTR>(provider);
  next->Parameters.WMI.DataPath = const_cast<GUID*>(request->guid);
  next->Parameters.WMI.BufferSize = request->size;
  next->Parameters.WMI.Buffer = request;
  NTSTATUS s = SendAndWait(provider, irp);
  // Information is read before FreeIrp because the irp is gone afterwards.
  if (used)
    *used = static_cast<ULONG>(irp->IoStatus.Information);
  FreeIrp(irp);
  return s;
}

}  // namespace

bool WmiRegistered(PDEVICE_OBJECT provider) {
  kmodel::WmiRecords& records = kmodel::Records();
  platform::MutexLock lock(&records.lock);
  return records.providers.count(provider) != 0;
}

void FailNextWmiRegistration(NTSTATUS status) {
  kmodel::WmiRecords& records = kmodel::Records();
  platform::MutexLock lock(&records.lock);
  records.failRegistration = status;
}

NTSTATUS WmiQueryRegInfo(PDEVICE_OBJECT provider, const GUID& guid, WmiRegistration* out) {
  // Instance 0 with no data buffer. out is filled only when the driver's QueryWmiRegInfo succeeds.
  WmiRequest r{&guid, 0, nullptr, 0, out};
  return Send(provider, IRP_MN_REGINFO, &r, nullptr);
}

NTSTATUS WmiQueryBlock(PDEVICE_OBJECT provider,
                       const GUID& guid,
                       std::vector<uint8_t>* buffer,
                       ULONG* used) {
  // The vector's current size is the capacity offered. It is not resized to *used, so the caller
  // trims it.
  WmiRequest r{&guid, 0, buffer->data(), static_cast<ULONG>(buffer->size()), nullptr};
  return Send(provider, IRP_MN_QUERY_SINGLE_INSTANCE, &r, used);
}

NTSTATUS WmiSetBlock(PDEVICE_OBJECT provider, const GUID& guid, std::vector<uint8_t> data) {
  // data is taken by value, so the pointer refers to this function's own copy, which outlives
  // Send.
  WmiRequest r{&guid, 0, data.data(), static_cast<ULONG>(data.size()), nullptr};
  return Send(provider, IRP_MN_CHANGE_SINGLE_INSTANCE, &r, nullptr);
}

NTSTATUS WmiSetItem(PDEVICE_OBJECT provider,
                    const GUID& guid,
                    ULONG item,
                    std::vector<uint8_t> data) {
  WmiRequest r{&guid, item, data.data(), static_cast<ULONG>(data.size()), nullptr};
  return Send(provider, IRP_MN_CHANGE_SINGLE_ITEM, &r, nullptr);
}

}  // namespace kmodel

NTSTATUS IoWMIRegistrationControl(PDEVICE_OBJECT device, ULONG action) {
  kmodel::CheckIrql(PASSIVE_LEVEL, "IoWMIRegistrationControl");
  kmodel::WmiRecords& records = kmodel::Records();
  platform::MutexLock lock(&records.lock);
  if (action == WMIREG_ACTION_REGISTER) {
    // The armed failure is consumed before the duplicate check, so it applies even to an already
    // registered device.
    if (records.failRegistration != STATUS_SUCCESS) {
      NTSTATUS s = records.failRegistration;
      records.failRegistration = STATUS_SUCCESS;
      return s;
    }
    // The set holds each device once, so a second REGISTER without a DEREGISTER is rejected.
    if (!records.providers.insert(device).second)
      return STATUS_INVALID_PARAMETER;
    return STATUS_SUCCESS;
  }
  if (action == WMIREG_ACTION_DEREGISTER) {
    // Deregistering an unknown device, or any other action, yields STATUS_INVALID_PARAMETER.
    return records.providers.erase(device) ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
  }
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS WmiCompleteRequest(PDEVICE_OBJECT, PIRP irp, NTSTATUS status, ULONG bufferUsed, CCHAR) {
  irp->IoStatus.Status = status;
  // bufferUsed becomes Information, which Send reports as the consumer's *used.
  irp->IoStatus.Information = bufferUsed;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS WmiSystemControl(PWMILIB_CONTEXT context,
                          PDEVICE_OBJECT device,
                          PIRP irp,
                          PSYSCTL_IRP_DISPOSITION disposition) {
  kmodel::CheckIrql(PASSIVE_LEVEL, "WmiSystemControl");
  PIO_STACK_LOCATION loc = IoGetCurrentIrpStackLocation(irp);
  // The request is addressed to another device, so the irp is left uncompleted and its current
  // status returned. The caller must pass it down.
  if (loc->Parameters.WMI.ProviderId != reinterpret_cast<ULONG_PTR>(device)) {
    *disposition = IrpForward;
    return irp->IoStatus.Status;
  }
  auto* r = static_cast<kmodel::WmiRequest*>(loc->Parameters.WMI.Buffer);
  ULONG index = 0;
  // Linear search. The matching position is the GuidIndex every callback below receives.
  while (index < context->GuidCount && !IsEqualGUID(*context->GuidList[index].Guid, *r->guid)) {
    ++index;
  }
  *disposition = IrpProcessed;
  // Unknown GUIDs are still completed here, since the disposition is already IrpProcessed.
  if (index == context->GuidCount) {
    return WmiCompleteRequest(device, irp, STATUS_WMI_GUID_NOT_FOUND, 0, IO_NO_INCREMENT);
  }
  switch (loc->MinorFunction) {
    case IRP_MN_REGINFO: {
      ULONG flags = 0;
      UNICODE_STRING instance{}, mof{};
      PUNICODE_STRING path = nullptr;
      PDEVICE_OBJECT pdo = nullptr;
      NTSTATUS s = context->QueryWmiRegInfo(device, &flags, &instance, &path, &mof, &pdo);
      if (NT_SUCCESS(s)) {
        r->registration->flags = flags;
        // Length counts bytes, so 12 bytes become 6 characters.
        r->registration->mofResource.assign(mof.Buffer, mof.Length / sizeof(WCHAR));
        // registryPath is left unchanged when the driver returns no path.
        if (path)
          r->registration->registryPath.assign(path->Buffer, path->Length / sizeof(WCHAR));
        r->registration->pdo = pdo;
      }
      irp->IoStatus.Status = s;
      irp->IoStatus.Information = 0;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return s;
    }
    case IRP_MN_QUERY_ALL_DATA:
    case IRP_MN_QUERY_SINGLE_INSTANCE: {
      ULONG length = 0;
      // QUERY_ALL_DATA is treated like a single instance: index 0, count 1. This function does not
      // complete the irp, so the callback must complete it.
      return context->QueryWmiDataBlock(device, irp, index, 0, 1, &length, r->size, r->data);
    }
    case IRP_MN_CHANGE_SINGLE_INSTANCE:
      // A missing optional set callback falls through to STATUS_INVALID_DEVICE_REQUEST, as unknown
      // minors do.
      if (!context->SetWmiDataBlock)
        break;
      return context->SetWmiDataBlock(device, irp, index, 0, r->size, r->data);
    case IRP_MN_CHANGE_SINGLE_ITEM:
      if (!context->SetWmiDataItem)
        break;
      // item goes to the callback as the data item id.
      return context->SetWmiDataItem(device, irp, index, 0, r->item, r->size, r->data);
    default:
      break;
  }
  return WmiCompleteRequest(device, irp, STATUS_INVALID_DEVICE_REQUEST, 0, IO_NO_INCREMENT);
}
