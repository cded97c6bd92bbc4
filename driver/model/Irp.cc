// Requests: stack locations, dispatch, completion with completion routines, and cancellation.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>

#include "model/ModelInternal.h"
#include "platform/Mutex.h"

namespace kmodel {
namespace {

// The IRP that drivers see, followed by completion bookkeeping. Model() turns a PIRP back into
// this struct, which holds only for requests made by AllocateIrp.
struct ModelIrp {
  IRP irp;  // first: a PIRP is a ModelIrp*
  std::atomic<bool> completed{false};
  // With done, wakes a waiting sender; completed is atomic and read also without the lock.
  platform::Mutex mutex;
  std::condition_variable done;
  // Runs once, after the whole stack has completed, unless a completion routine stops the walk
  // with STATUS_MORE_PROCESSING_REQUIRED.
  std::function<void(PIRP)> onComplete;
  IO_STACK_LOCATION* stack;
};

ModelIrp* Model(PIRP irp) {
  return reinterpret_cast<ModelIrp*>(irp);
}

KSPIN_LOCK g_cancelLock = 0;

}  // namespace

// Allocates stackSize + 1 locations, with the current pointer on the extra top slot. With
// stackSize 2: CurrentLocation starts at 3 on stack+2, the first IoCallDriver moves to 2 on
// stack+1 and the second to 1 on stack+0. A third call is refused, and completion walks back up to
// stack+2.
PIRP AllocateIrp(CCHAR stackSize, std::function<void(PIRP)> onComplete) {
  auto* m = new ModelIrp;
  std::memset(&m->irp, 0, sizeof(m->irp));
  m->stack = static_cast<IO_STACK_LOCATION*>(std::calloc(stackSize + 1, sizeof(IO_STACK_LOCATION)));
  m->onComplete = std::move(onComplete);
  m->irp.StackCount = stackSize;
  m->irp.CurrentLocation = static_cast<CHAR>(stackSize + 1);
  m->irp.Tail.Overlay.CurrentStackLocation = m->stack + stackSize;
  m->irp.IoStatus.Status = STATUS_SUCCESS;
  m->irp.RequestorMode = KernelMode;
  return &m->irp;
}

// Releases both allocations. Only for requests made by AllocateIrp.
void FreeIrp(PIRP irp) {
  ModelIrp* m = Model(irp);
  std::free(m->stack);
  delete m;
}

// The request is sized for the stack's top at allocation time, and the top's reference is dropped
// at once because only its size is needed. STATUS_NOT_SUPPORTED is the status the request keeps if
// no driver sets one.
PIRP AllocateStackIrp(PDEVICE_OBJECT device, UCHAR major, UCHAR minor) {
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(device);
  PIRP irp = AllocateIrp(top->StackSize, nullptr);
  ObDereferenceObject(top);
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->MinorFunction = minor;
  return irp;
}

bool IrpCompleted(PIRP irp) {
  return Model(irp)->completed.load();
}

// Chains a wake-up after any existing callback, sends the request and blocks until it completes. A
// pending return must come with PendingReturned; a non-pending return must already be complete and
// match the final status. Either violation is reported and the call still waits. The result is the
// final IoStatus.Status, not dispatch's return value.
NTSTATUS SendAndWait(PDEVICE_OBJECT device, PIRP irp, bool toTop) {
  ModelIrp* m = Model(irp);
  auto previous = std::move(m->onComplete);
  m->onComplete = [m, previous](PIRP i) {
    if (previous)
      previous(i);
    platform::MutexLock lock(&m->mutex);
    m->done.notify_all();
  };
  PDEVICE_OBJECT top = toTop ? IoGetAttachedDeviceReference(device) : device;
  NTSTATUS returned = IoCallDriver(top, irp);
  if (toTop)
    ObDereferenceObject(top);
  if (returned == STATUS_PENDING) {
    platform::MutexLock lock(&m->mutex);
    lock.Wait(&m->done, [m] { return m->completed.load(); });
    if (!irp->PendingReturned)
      ReportViolation("STATUS_PENDING returned without marking pending");
  } else {
    if (!m->completed.load()) {
      ReportViolation("dispatch returned " + std::to_string(returned) +
                      " without completing the request");
      platform::MutexLock lock(&m->mutex);
      lock.Wait(&m->done, [m] { return m->completed.load(); });
    } else if (returned != irp->IoStatus.Status) {
      ReportViolation("dispatch returned a status other than the completion's");
    }
  }
  return irp->IoStatus.Status;
}

}  // namespace kmodel

using kmodel::ReportViolation;

// Steps one location down, records the device there and dispatches by the location's major
// function. CurrentLocation 1 means no location is left below, so the process aborts.
NTSTATUS IofCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  kmodel::CheckIrql(DISPATCH_LEVEL, "IoCallDriver");
  if (irp->CurrentLocation <= 1) {
    ReportViolation("request passed below its last stack location");
    std::abort();
  }
  irp->CurrentLocation--;
  irp->Tail.Overlay.CurrentStackLocation--;
  PIO_STACK_LOCATION loc = irp->Tail.Overlay.CurrentStackLocation;
  loc->DeviceObject = device;
  PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[loc->MajorFunction];
  return dispatch(device, irp);
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  return IofCallDriver(device, irp);
}

// The model serializes no power requests, so there is nothing to start.
void PoStartNextPowerIrp(PIRP) {}

// Walks from the current location up to the extra top slot. Each location's routine and flags are
// cleared before use, so a later completion does not run them twice. PendingReturned is set from
// that location's flag, and the routine runs when its flags match the status or the cancel.
// STATUS_MORE_PROCESSING_REQUIRED leaves the request incomplete, and the next IoCompleteRequest
// resumes from the location above.
void IofCompleteRequest(PIRP irp, CCHAR) {
  kmodel::ModelIrp* m = kmodel::Model(irp);
  kmodel::CheckIrql(DISPATCH_LEVEL, "IoCompleteRequest");
  if (m->completed.load()) {
    ReportViolation("request completed twice");
    return;
  }
  // Read as IoCancelIrp exchanges it, on whatever thread cancels.
  if (__atomic_load_n(&irp->CancelRoutine, __ATOMIC_SEQ_CST))
    ReportViolation("request completed with its cancel routine set");
  if (irp->IoStatus.Status == STATUS_PENDING)
    ReportViolation("request completed as pending");
  PIO_STACK_LOCATION top = m->stack + irp->StackCount;
  while (irp->Tail.Overlay.CurrentStackLocation < top) {
    PIO_STACK_LOCATION loc = irp->Tail.Overlay.CurrentStackLocation;
    BOOLEAN pending = (loc->Control & SL_PENDING_RETURNED) != 0;
    PIO_COMPLETION_ROUTINE routine = loc->CompletionRoutine;
    PVOID context = loc->Context;
    UCHAR control = loc->Control;
    loc->CompletionRoutine = nullptr;
    loc->Control = 0;
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
    PIO_STACK_LOCATION upper = irp->Tail.Overlay.CurrentStackLocation;
    irp->PendingReturned = pending;
    NTSTATUS s = irp->IoStatus.Status;
    bool invoke = routine && ((NT_SUCCESS(s) && (control & SL_INVOKE_ON_SUCCESS)) ||
                              (!NT_SUCCESS(s) && (control & SL_INVOKE_ON_ERROR)) ||
                              (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      // The routine in the topmost driver location belongs to whoever sent the request, so it gets
      // a null device.
      PDEVICE_OBJECT device = upper < top ? upper->DeviceObject : nullptr;
      if (routine(device, irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
        return;
    } else if (pending && upper < top) {
      upper->Control |= SL_PENDING_RETURNED;
    }
  }
  // Stored before the callback runs, so SendAndWait's wait predicate sees true when it is woken.
  m->completed.store(true);
  auto onComplete = m->onComplete;
  if (onComplete)
    onComplete(irp);
}

// Moves the current location back up, so the next IoCallDriver hands this same location to the
// lower driver.
void IoSkipCurrentIrpStackLocation(PIRP irp) {
  irp->CurrentLocation++;
  irp->Tail.Overlay.CurrentStackLocation++;
}

// Copies every field laid out before CompletionRoutine. The lower location then starts without
// this driver's routine, context or flags.
void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION cur = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  std::memcpy(next, cur, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  next->Control = 0;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
}

void IoSetCompletionRoutine(PIRP irp,
                            PIO_COMPLETION_ROUTINE routine,
                            PVOID context,
                            BOOLEAN onSuccess,
                            BOOLEAN onError,
                            BOOLEAN onCancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (onSuccess)
    next->Control |= SL_INVOKE_ON_SUCCESS;
  if (onError)
    next->Control |= SL_INVOKE_ON_ERROR;
  if (onCancel)
    next->Control |= SL_INVOKE_ON_CANCEL;
}

// An atomic exchange, so between IoCancelIrp and a driver clearing the routine, only one of them
// gets the non-null routine.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
  return reinterpret_cast<PDRIVER_CANCEL>(InterlockedExchangePointer(
      reinterpret_cast<PVOID volatile*>(&irp->CancelRoutine), reinterpret_cast<PVOID>(routine)));
}

void IoAcquireCancelSpinLock(PKIRQL irql) {
  KeAcquireSpinLock(&kmodel::g_cancelLock, irql);
}

void IoReleaseCancelSpinLock(KIRQL irql) {
  KeReleaseSpinLock(&kmodel::g_cancelLock, irql);
}

// Sets Cancel before taking the routine, so a driver that installs a routine later can see the
// request was cancelled. The routine runs with the cancel spin lock held and must release it using
// CancelIrql; if it does not, that is reported and the lock is released here.
BOOLEAN IoCancelIrp(PIRP irp) {
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  irp->Cancel = TRUE;
  PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
  if (!routine) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  irp->CancelIrql = irql;
  routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
  if (kmodel::HoldsSpinLock(&kmodel::g_cancelLock)) {
    ReportViolation("cancel routine returned holding the cancel spin lock");
    IoReleaseCancelSpinLock(irql);
  }
  return TRUE;
}

// The buffer, length and offset are ignored. On completion the status is copied to the caller's
// block, the event is signalled and the request frees itself, so the caller must not touch it
// after that.
PIRP IoBuildSynchronousFsdRequest(ULONG major,
                                  PDEVICE_OBJECT device,
                                  PVOID,
                                  ULONG,
                                  PLARGE_INTEGER,
                                  PKEVENT event,
                                  PIO_STATUS_BLOCK status) {
  PIRP irp = kmodel::AllocateIrp(device->StackSize, [event, status](PIRP done) {
    *status = done->IoStatus;
    KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    kmodel::FreeIrp(done);
  });
  IoGetNextIrpStackLocation(irp)->MajorFunction = static_cast<UCHAR>(major);
  return irp;
}

// Unmappable lets tests make mapping fail, giving a null address.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
  return mdl->Unmappable ? nullptr : mdl->MappedSystemVa;
}
