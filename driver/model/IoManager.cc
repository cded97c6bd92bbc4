/*
 * Turns the calls of tests into requests on device stacks and waits for each to finish. A file
 * object records the device it was opened on and the referenced stack top, ModelTarget, that took
 * its create; every later request of the file goes to that target, even if devices are attached
 * above it later. OpenDevice must succeed before DeviceControl or CloseFile, and CloseFile drops
 * both references taken at open. PendingRequest instead sends a single internal device control and
 * lets the test wait on it, poll it or cancel it, sharing a reference-counted completion block
 * with the request's completion callback.
 */
#include "model/IoManager.h"

#include <algorithm>
#include <cstring>

#include "model/ModelInternal.h"

namespace kmodel {

namespace {

constexpr ULONG kSystemBufferTag = 0x424d6f49;  // "IoMB"

// Requests of a file go to the device that took its create, which stays allocated (if deleted,
// then only for the file's requests) until the file is closed, as the kernel keeps it.
PIRP FileIrp(PFILE_OBJECT file, UCHAR major) {
  // The request gets one location per device at or below the target. It is marked as coming from
  // user mode, so drivers treat its addresses as user addresses.
  PIRP irp = AllocateIrp(file->ModelTarget->StackSize, nullptr);
  irp->RequestorMode = UserMode;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->FileObject = file;
  return irp;
}

NTSTATUS SendFileIrp(PFILE_OBJECT file, PIRP irp) {
  // Sends straight to the target recorded at open, not to the current top of the stack.
  return SendAndWait(file->ModelTarget, irp, /*toTop=*/false);
}

}  // namespace

// Takes one reference on the device and one on the top of its stack. On failure both are dropped,
// the file object is deleted and *file is left unchanged.
NTSTATUS OpenDevice(PDEVICE_OBJECT device, PFILE_OBJECT* file) {
  auto* f = new FILE_OBJECT{};
  f->DeviceObject = device;
  ObReferenceObject(device);
  f->ModelTarget = IoGetAttachedDeviceReference(device);
  PIRP irp = FileIrp(f, IRP_MJ_CREATE);
  // The security context lives on this function's stack frame, so it is valid only during the
  // synchronous send below.
  IO_SECURITY_CONTEXT security{};
  security.AccessState = CurrentProcess();
  IoGetNextIrpStackLocation(irp)->Parameters.Create.SecurityContext = &security;
  NTSTATUS s = SendFileIrp(f, irp);
  FreeIrp(irp);
  if (!NT_SUCCESS(s)) {
    ObDereferenceObject(f->ModelTarget);
    ObDereferenceObject(device);
    delete f;
    return s;
  }
  *file = f;
  return s;
}

NTSTATUS OpenInterface(const GUID& interfaceClass, PFILE_OBJECT* file) {
  auto pdos = EnabledInterfaces(interfaceClass);
  if (pdos.empty())
    return STATUS_NO_SUCH_DEVICE;
  return OpenDevice(pdos.front(), file);
}

NTSTATUS DeviceControl(PFILE_OBJECT file,
                       ULONG code,
                       void* in,
                       ULONG inLength,
                       void* out,
                       ULONG outLength,
                       ULONG* returned) {
  *returned = 0;
  PIRP irp = FileIrp(file, IRP_MJ_DEVICE_CONTROL);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.DeviceIoControl.InputBufferLength = inLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = outLength;
  void* system = nullptr;
  // Buffered codes get one zeroed system buffer of max(in, out) bytes. For example, input 8 and
  // output 64 give 64 bytes, the first 8 copied from the input. Every other method passes the
  // caller's pointers through unchanged.
  bool buffered = METHOD_FROM_CTL_CODE(code) == METHOD_BUFFERED;
  if (buffered) {
    ULONG size = std::max(inLength, outLength);
    if (size) {
      system = ExAllocatePoolWithTag(NonPagedPool, size, kSystemBufferTag);
      if (!system) {
        FreeIrp(irp);
        return STATUS_INSUFFICIENT_RESOURCES;
      }
      std::memset(system, 0, size);
      // If the input cannot be read, the call ends before any request is sent.
      if (inLength && !NT_SUCCESS(KpCopyFromUser(system, in, inLength, UserMode))) {
        ExFreePoolWithTag(system, kSystemBufferTag);
        FreeIrp(irp);
        return STATUS_ACCESS_VIOLATION;
      }
    }
    irp->AssociatedIrp.SystemBuffer = system;
  } else {
    next->Parameters.DeviceIoControl.Type3InputBuffer = in;
    irp->UserBuffer = out;
  }
  NTSTATUS s = SendFileIrp(file, irp);
  ULONG_PTR info = irp->IoStatus.Information;
  if (buffered) {
    // Copies back only on success with a nonzero Information, and never more than outLength bytes.
    // A driver that reports more is flagged and clipped.
    if (system && NT_SUCCESS(s) && info) {
      if (info > outLength)
        ReportViolation("buffered request returned more than its output");
      KpCopyToUser(out, system, std::min<ULONG_PTR>(info, outLength), UserMode);
    }
    if (system)
      ExFreePoolWithTag(system, kSystemBufferTag);
  }
  *returned = static_cast<ULONG>(info);
  FreeIrp(irp);
  return s;
}

// Sends cleanup and then close, ignoring both statuses, before the references taken at open are
// dropped.
void CloseFile(PFILE_OBJECT file) {
  for (UCHAR major : {UCHAR(IRP_MJ_CLEANUP), UCHAR(IRP_MJ_CLOSE)}) {
    PIRP irp = FileIrp(file, major);
    SendFileIrp(file, irp);
    FreeIrp(irp);
  }
  ObDereferenceObject(file->ModelTarget);
  ObDereferenceObject(file->DeviceObject);
  delete file;
}

// The completion callback holds its own shared_ptr, so the block survives if this object is
// destroyed while the request is still in a driver. The status is preset to STATUS_NOT_SUPPORTED,
// and returned_ keeps what dispatch returned, which is separate from the final status.
PendingRequest::PendingRequest(PDEVICE_OBJECT device, ULONG code, void* argument1, void* argument2)
    : completion_(std::make_shared<Completion>()) {
  irp_ = AllocateIrp(device->StackSize, [completion = completion_](PIRP) {
    platform::MutexLock lock(&completion->lock);
    completion->completed = true;
    completion->done.notify_all();
  });
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp_);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = code;
  next->Parameters.Others.Argument1 = argument1;
  next->Parameters.Others.Argument2 = argument2;
  irp_->IoStatus.Status = STATUS_NOT_SUPPORTED;
  returned_ = IoCallDriver(device, irp_);
}

// Cancels a request that is still pending and waits up to 60 seconds. If it is still not complete,
// the request is reported and not freed, because a driver may still hold it.
PendingRequest::~PendingRequest() {
  if (!Done())
    Cancel();
  Wait(60000);
  if (!Done())
    ReportViolation("request never completed");
  else
    FreeIrp(irp_);
}

// Returns false on timeout. The completed flag is checked under the lock, so a completion that
// happens just before the wait is not missed.
bool PendingRequest::Wait(uint32_t timeoutMs) {
  Completion* c = completion_.get();
  platform::MutexLock lock(&c->lock);
  return lock.WaitFor(&c->done, std::chrono::milliseconds(timeoutMs),
                      [c]() REQUIRES(c->lock) { return c->completed; });
}

bool PendingRequest::Done() {
  platform::MutexLock lock(&completion_->lock);
  return completion_->completed;
}

void PendingRequest::Cancel() {
  IoCancelIrp(irp_);
}

NTSTATUS PendingRequest::status() const {
  return irp_->IoStatus.Status;
}

ULONG_PTR PendingRequest::information() const {
  return irp_->IoStatus.Information;
}

}  // namespace kmodel
