// The control interface of the bus (handles of the serving program and their four control
// codes) and the request queue of each child.
#include "core/Vhub.h"

namespace {

// What a handle of the control interface remembers: at most one plugged device, referenced
// while the handle holds it. Lock guards Child (a kernel spin lock: not annotated, as a child's
// QueueLock).
struct VhubHandle {
  KSPIN_LOCK Lock;
  VhubChild* Child;
};

VhubHandle* HandleOf(PIRP irp) {
  return static_cast<VhubHandle*>(IoGetCurrentIrpStackLocation(irp)->FileObject->FsContext);
}

// The handle's device with a reference of the caller's, or null.
VhubChild* ReferenceHandleChild(VhubHandle* handle) {
  KIRQL irql;
  KeAcquireSpinLock(&handle->Lock, &irql);
  VhubChild* child = handle->Child;
  if (child)
    ObReferenceObject(child->Common.Self);
  KeReleaseSpinLock(&handle->Lock, irql);
  return child;
}

// Takes the handle's device (and its reference) away from the handle.
VhubChild* DetachHandleChild(VhubHandle* handle) {
  KIRQL irql;
  KeAcquireSpinLock(&handle->Lock, &irql);
  VhubChild* child = handle->Child;
  handle->Child = nullptr;
  KeReleaseSpinLock(&handle->Lock, irql);
  return child;
}

// Request identity towards user mode: an opaque tag of the child's own counting, never an
// address, and the sequence number of the latest queuing.
ULONGLONG TagOf(PIRP irp) {
  return reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[0]);
}
ULONG SequenceOf(PIRP irp) {
  return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[1]));
}

BOOLEAN IsUrbRequest(PIRP irp) {
  return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode ==
         IOCTL_INTERNAL_USB_SUBMIT_URB;
}

void CancelQueued(PDEVICE_OBJECT device, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  auto* child = static_cast<VhubChild*>(device->DeviceExtension);
  KIRQL irql;
  KeAcquireSpinLock(&child->QueueLock, &irql);
  RemoveEntryList(&irp->Tail.Overlay.ListEntry);
  KeReleaseSpinLock(&child->QueueLock, irql);
  VhubFinishRequest(child, irp, STATUS_CANCELLED, 0);
}

// Puts a request owned by the caller into a list with its cancel routine. False when it was
// cancelled meanwhile and is the caller's to complete. Under the queue lock.
BOOLEAN InsertCancelable(PLIST_ENTRY list, PIRP irp) {
  InsertTailList(list, &irp->Tail.Overlay.ListEntry);
  IoSetCancelRoutine(irp, CancelQueued);
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    return FALSE;
  }
  return TRUE;
}

// Takes the first request of the list that `match` selects and whose cancel routine can be
// cleared. Under the queue lock.
PIRP TakeFromList(PLIST_ENTRY list,
                  BOOLEAN (*match)(PIRP, ULONG_PTR, ULONG_PTR),
                  ULONG_PTR a,
                  ULONG_PTR b) {
  for (PLIST_ENTRY e = list->Flink; e != list; e = e->Flink) {
    PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    if (match && !match(irp, a, b))
      continue;
    if (!IoSetCancelRoutine(irp, nullptr))
      continue;  // its cancellation is running
    RemoveEntryList(e);
    return irp;
  }
  return nullptr;
}

BOOLEAN MatchesIdentity(PIRP irp, ULONG_PTR tag, ULONG_PTR sequence) {
  return TagOf(irp) == tag && SequenceOf(irp) == static_cast<ULONG>(sequence);
}

PIRP FindInProgress(VhubChild* child, ULONGLONG tag, ULONG sequence) {
  for (PLIST_ENTRY e = child->InProgress.Flink; e != &child->InProgress; e = e->Flink) {
    PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    if (MatchesIdentity(irp, static_cast<ULONG_PTR>(tag), sequence))
      return irp;
  }
  return nullptr;
}

NTSTATUS PlugIn(VhubBus* bus, VhubHandle* handle, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  auto* buffer = static_cast<PUCHAR>(irp->AssociatedIrp.SystemBuffer);
  if (!buffer || inLength < sizeof(VhubPlugIn)) {
    return VhubCompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
  }
  VhubChild* held = ReferenceHandleChild(handle);
  if (held) {
    ObDereferenceObject(held->Common.Self);
    return VhubCompleteRequest(irp, STATUS_DEVICE_BUSY, 0);
  }
  // The texts end where the record ends, whatever the caller wrote.
  buffer[538] = buffer[539] = 0;
  for (ULONG i = 1056; i < 1060; ++i)
    buffer[i] = 0;
  for (ULONG i = 1576; i < 1580; ++i)
    buffer[i] = 0;
  VhubChild* child = nullptr;
  NTSTATUS status =
      VhubPlugInChild(bus, reinterpret_cast<VhubPlugIn*>(buffer), buffer + sizeof(VhubPlugIn),
                      inLength - sizeof(VhubPlugIn), &child);
  if (!NT_SUCCESS(status))
    return VhubCompleteRequest(irp, status, 0);
  KIRQL irql;
  KeAcquireSpinLock(&handle->Lock, &irql);
  VhubChild* other = handle->Child;
  if (!other)
    handle->Child = child;  // keeps the reference VhubPlugInChild gave
  KeReleaseSpinLock(&handle->Lock, irql);
  if (other) {
    // Another thread plugged a device into this handle meanwhile.
    VhubUnplugChild(bus, child);
    ObDereferenceObject(child->Common.Self);
    return VhubCompleteRequest(irp, STATUS_DEVICE_BUSY, 0);
  }
  ULONG_PTR information = 0;
  if (outLength >= sizeof(ULONG)) {
    RtlCopyMemory(buffer, &child->DeviceNumber, sizeof(ULONG));
    information = sizeof(ULONG);
  }
  return VhubCompleteRequest(irp, STATUS_SUCCESS, information);
}

NTSTATUS Unplug(VhubBus* bus, VhubHandle* handle, PIRP irp) {
  VhubChild* child = DetachHandleChild(handle);
  if (child) {
    VhubUnplugChild(bus, child);
    ObDereferenceObject(child->Common.Self);
  }
  return VhubCompleteRequest(irp, STATUS_SUCCESS, 0);
}

NTSTATUS Fetch(VhubChild* child, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* out = static_cast<PUCHAR>(irp->UserBuffer);
  ULONG outLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
  KPROCESSOR_MODE mode = irp->RequestorMode;
  if (!out || outLength < sizeof(VhubRequestHeader)) {
    return VhubCompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
  }
  KIRQL irql;
  KeAcquireSpinLock(&child->QueueLock, &irql);
  PIRP request = TakeFromList(&child->Queued, nullptr, 0, 0);
  KeReleaseSpinLock(&child->QueueLock, irql);
  if (!request)
    return VhubCompleteRequest(irp, STATUS_NOT_FOUND, 0);

  // Fields the translation does not name keep what the caller's buffer held.
  VhubRequestHeader header;
  NTSTATUS status = KpCopyFromUser(&header, out, sizeof(header), mode);
  ULONG outcome = kVhubFetchError;
  ULONG bytes = 0;
  if (NT_SUCCESS(status)) {
    header.Tag = TagOf(request);
    header.Sequence = SequenceOf(request);
    status = VhubEncodeRequest(child, request, &header, out + sizeof(header),
                               outLength - sizeof(header), mode, &outcome, &bytes);
    if (outcome == kVhubFetchError && NT_SUCCESS(status))
      status = STATUS_UNSUCCESSFUL;
  } else {
    outcome = kVhubFetchOverflow;  // the caller's buffer faulted: the request waits again
  }
  switch (outcome) {
    case kVhubFetchFinished:
      VhubFinishRequest(child, request, STATUS_SUCCESS, 0);
      return VhubCompleteRequest(irp, STATUS_UNSUCCESSFUL, 0);
    case kVhubFetchError:
      VhubFinishRequest(child, request, status, 0);
      return VhubCompleteRequest(irp, status, 0);
    default:
      break;
  }
  if (NT_SUCCESS(status) || status == STATUS_BUFFER_OVERFLOW) {
    NTSTATUS written = KpCopyToUser(out, &header, sizeof(header), mode);
    if (!NT_SUCCESS(written)) {
      status = written;
      outcome = kVhubFetchOverflow;
    }
  }
  if (outcome == kVhubFetchOverflow) {
    if (VhubQueueRequest(child, request, TRUE) != STATUS_PENDING) {
      VhubFinishRequest(child, request, STATUS_CANCELLED, 0);
      return VhubCompleteRequest(irp, STATUS_CANCELLED, 0);
    }
    return VhubCompleteRequest(irp, status, status == STATUS_BUFFER_OVERFLOW ? sizeof(header) : 0);
  }
  KeAcquireSpinLock(&child->QueueLock, &irql);
  BOOLEAN waiting = child->Present && InsertCancelable(&child->InProgress, request);
  KeReleaseSpinLock(&child->QueueLock, irql);
  if (!waiting) {
    VhubFinishRequest(child, request, STATUS_CANCELLED, 0);
    return VhubCompleteRequest(irp, STATUS_CANCELLED, 0);
  }
  return VhubCompleteRequest(irp, STATUS_SUCCESS, sizeof(header) + bytes);
}

NTSTATUS Complete(VhubChild* child, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* in = static_cast<const UCHAR*>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
  ULONG inLength = stack->Parameters.DeviceIoControl.InputBufferLength;
  KPROCESSOR_MODE mode = irp->RequestorMode;
  if (!in || inLength < sizeof(VhubRequestHeader)) {
    return VhubCompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
  }
  VhubRequestHeader header;
  NTSTATUS status = KpCopyFromUser(&header, in, sizeof(header), mode);
  if (!NT_SUCCESS(status))
    return VhubCompleteRequest(irp, status, 0);

  // The answer's data is read once, into kernel memory, and no more of it than the request can
  // take: its size alone says whether it is too large.
  KIRQL irql;
  KeAcquireSpinLock(&child->QueueLock, &irql);
  PIRP request = FindInProgress(child, header.Tag, header.Sequence);
  ULONG limit = request ? VhubAnswerLimit(request) : 0;
  KeReleaseSpinLock(&child->QueueLock, irql);
  if (!request)
    return VhubCompleteRequest(irp, STATUS_NOT_FOUND, 0);
  ULONG size = inLength - sizeof(header);
  ULONG captured = size < limit ? size : limit;
  PUCHAR data = nullptr;
  if (captured) {
    data = static_cast<PUCHAR>(VhubAllocate(FALSE, captured, kVhubTagData));
    if (!data)
      return VhubCompleteRequest(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    status = KpCopyFromUser(data, in + sizeof(header), captured, mode);
    if (!NT_SUCCESS(status)) {
      ExFreePoolWithTag(data, kVhubTagData);
      return VhubCompleteRequest(irp, status, 0);
    }
  }
  KeAcquireSpinLock(&child->QueueLock, &irql);
  request = TakeFromList(&child->InProgress, MatchesIdentity, static_cast<ULONG_PTR>(header.Tag),
                         header.Sequence);
  KeReleaseSpinLock(&child->QueueLock, irql);
  if (!request) {
    if (data)
      ExFreePoolWithTag(data, kVhubTagData);
    return VhubCompleteRequest(irp, STATUS_NOT_FOUND, 0);
  }
  ULONG_PTR bytes = 0;
  status = VhubDecodeAnswer(child, request, &header, data, captured, size, &bytes);
  if (data)
    ExFreePoolWithTag(data, kVhubTagData);
  VhubFinishRequest(child, request, status, NT_SUCCESS(status) ? bytes : 0);
  return VhubCompleteRequest(irp, STATUS_SUCCESS, 0);
}

}  // namespace

NTSTATUS VhubControlCreate(VhubBus* bus, PIRP irp) {
  if (!VhubIoIncrement(bus))
    return VhubCompleteRequest(irp, STATUS_INVALID_DEVICE_STATE, 0);
  if (!VhubRead(&bus->Started)) {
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
  VhubChild* child = DetachHandleChild(HandleOf(irp));
  if (child) {
    VhubUnplugChild(bus, child);
    ObDereferenceObject(child->Common.Self);
  }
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
  // The handle's count keeps the bus from being deleted; a removal may be under way.
  if (!VhubRead(&bus->Started))
    return VhubCompleteRequest(irp, STATUS_INVALID_DEVICE_STATE, 0);
  VhubHandle* handle = HandleOf(irp);
  ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  switch (code) {
    case IOCTL_VHUB_PLUGIN:
      return PlugIn(bus, handle, irp);
    case IOCTL_VHUB_UNPLUG:
      return Unplug(bus, handle, irp);
    case IOCTL_VHUB_FETCH_REQUEST:
    case IOCTL_VHUB_COMPLETE_REQUEST: {
      VhubChild* child = ReferenceHandleChild(handle);
      NTSTATUS status;
      if (!child || !VhubChildPresent(child)) {
        status = VhubCompleteRequest(irp, STATUS_DEVICE_NOT_READY, 0);
      } else if (code == IOCTL_VHUB_FETCH_REQUEST) {
        status = Fetch(child, irp);
      } else {
        status = Complete(child, irp);
      }
      if (child)
        ObDereferenceObject(child->Common.Self);
      return status;
    }
    default:
      return VhubCompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
  }
}

NTSTATUS VhubQueueRequest(VhubChild* child, PIRP irp, BOOLEAN again) {
  if (!again) {
    IoMarkIrpPending(irp);
    InterlockedIncrement(&child->Outstanding);
  }
  KIRQL irql;
  KeAcquireSpinLock(&child->QueueLock, &irql);
  if (!child->Present) {
    KeReleaseSpinLock(&child->QueueLock, irql);
    return STATUS_DEVICE_NOT_CONNECTED;
  }
  if (!TagOf(irp))
    irp->Tail.Overlay.DriverContext[0] = reinterpret_cast<PVOID>(++child->NextTag);
  child->Sequence = child->Sequence >= 0x7FFFFFFF ? 1 : child->Sequence + 1;
  irp->Tail.Overlay.DriverContext[1] = reinterpret_cast<PVOID>(ULONG_PTR(child->Sequence));
  if (!InsertCancelable(&child->Queued, irp)) {
    KeReleaseSpinLock(&child->QueueLock, irql);
    return STATUS_CANCELLED;
  }
  KeReleaseSpinLock(&child->QueueLock, irql);
  // The serving program's semaphore counts the requests to fetch, never past its limit.
  if (child->Semaphore)
    KpReleaseSemaphoreBounded(child->Semaphore);
  return STATUS_PENDING;
}

void VhubFinishRequest(VhubChild* child, PIRP irp, NTSTATUS status, ULONG_PTR information) {
  if (IsUrbRequest(irp)) {
    auto* urb = static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    if (urb)
      urb->UrbHeader.Status = NT_SUCCESS(status) ? 0 : kVhubUsbdError;
  }
  irp->Tail.Overlay.DriverContext[0] = nullptr;
  irp->Tail.Overlay.DriverContext[1] = nullptr;
  InterlockedDecrement(&child->Outstanding);
  VhubCompleteRequest(irp, status, information);
}

void VhubFailRequests(VhubChild* child,
                      PIRP except,
                      NTSTATUS status,
                      BOOLEAN (*match)(PIRP irp, ULONG_PTR context),
                      ULONG_PTR context) {
  LIST_ENTRY taken;
  InitializeListHead(&taken);
  KIRQL irql;
  KeAcquireSpinLock(&child->QueueLock, &irql);
  PLIST_ENTRY lists[2] = {&child->InProgress, &child->Queued};
  for (PLIST_ENTRY list : lists) {
    PLIST_ENTRY e = list->Flink;
    while (e != list) {
      PLIST_ENTRY next = e->Flink;
      PIRP irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
      if (irp != except && (!match || match(irp, context)) && IoSetCancelRoutine(irp, nullptr)) {
        RemoveEntryList(e);
        InsertTailList(&taken, e);
      }
      e = next;
    }
  }
  KeReleaseSpinLock(&child->QueueLock, irql);
  while (!IsListEmpty(&taken)) {
    PIRP irp = CONTAINING_RECORD(RemoveHeadList(&taken), IRP, Tail.Overlay.ListEntry);
    VhubFinishRequest(child, irp, status, 0);
  }
}

void VhubDrainChild(VhubChild* child) {
  for (;;) {
    VhubFailRequests(child, nullptr, STATUS_CANCELLED, nullptr, 0);
    if (VhubRead(&child->Outstanding) <= 0)
      return;
    // A request is between lists (a FETCH holds it) or its cancellation is running.
    VhubWaitMilliseconds(200);
  }
}
