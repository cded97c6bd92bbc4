// Shared internals of the kernel model's implementation files.
#pragma once

#include <functional>

#include "model/KernelModel.h"

namespace kmodel {

// Kernel objects with reference counts: registered at creation, freed by `destroy` when the last
// reference goes.
enum class ObjectKind { kDevice, kSemaphore, kEvent };
void RegisterObject(void* object, ObjectKind kind, std::function<void()> destroy);
bool ObjectKindOf(void* object, ObjectKind* kind);

// Raises a violation when the calling thread is above `maxIrql`.
void CheckIrql(KIRQL maxIrql, const char* what);

// True when the calling thread holds the spin lock.
bool HoldsSpinLock(PKSPIN_LOCK lock);

}  // namespace kmodel

namespace kmodel {

// Requests made by the model's managers: `onComplete` runs when the request leaves its top stack
// location (it may free the request with FreeIrp).
PIRP AllocateIrp(CCHAR stackSize, std::function<void(PIRP)> onComplete);
void FreeIrp(PIRP irp);
bool IrpCompleted(PIRP irp);
// A request sized for the stack `device` is in, its next stack location set to major/minor and
// its status STATUS_NOT_SUPPORTED, as the PnP, power and WMI senders start theirs.
PIRP AllocateStackIrp(PDEVICE_OBJECT device, UCHAR major, UCHAR minor);

// Sends a request built by the model to the top of `device`'s stack (or to `device` itself) and
// waits for its completion, checking the dispatch rules (a pending return was marked pending; any
// other return came with the completion and its status). Returns the final status.
NTSTATUS SendAndWait(PDEVICE_OBJECT device, PIRP irp, bool toTop = true);

}  // namespace kmodel
