// The model's I/O manager: handles of user processes and kernel-mode requests of function drivers
// turned into requests on device stacks.
//
// Calling thread: any test thread; user-mode calls act for the thread's current process
// (ProcessScope). Every call but SubmitInternal waits for its request's completion.
#pragma once

#include <condition_variable>
#include <memory>

#include "model/KernelModel.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace kmodel {

// Opens the top of `device`'s stack for the current process (IRP_MJ_CREATE with the process as
// the caller's identity). On success *file is the open handle.
NTSTATUS OpenDevice(PDEVICE_OBJECT device, PFILE_OBJECT* file);

// Opens the first enabled interface of the class (STATUS_NO_SUCH_DEVICE without one).
NTSTATUS OpenInterface(const GUID& interfaceClass, PFILE_OBJECT* file);

// A device I/O control request from user mode. Buffered codes copy the input into a system
// buffer and the returned bytes back; neither-method codes hand the user addresses on, which
// must be memory of the current process (Process::AllocUser) or null.
NTSTATUS DeviceControl(PFILE_OBJECT file,
                       ULONG code,
                       void* in,
                       ULONG inLength,
                       void* out,
                       ULONG outLength,
                       ULONG* returned);

// Cleanup then close: the handle goes away.
void CloseFile(PFILE_OBJECT file);

// A kernel-mode request of a function driver sent to a device object (an internal device
// control with its two arguments), completing whenever the driver completes it.
class PendingRequest {
 public:
  PendingRequest(PDEVICE_OBJECT device, ULONG code, void* argument1, void* argument2);
  // Cancels and waits when still pending.
  ~PendingRequest();
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  NTSTATUS returned() const { return returned_; }
  bool Wait(uint32_t timeoutMs);
  bool Done();
  void Cancel();
  NTSTATUS status() const;
  ULONG_PTR information() const;

 private:
  PIRP irp_;
  NTSTATUS returned_;
  // Shared with the completion routine, which may outlive a request left pending.
  struct Completion {
    platform::Mutex lock;
    std::condition_variable done;  // waited on with lock
    bool completed GUARDED_BY(lock) = false;
  };
  std::shared_ptr<Completion> completion_;
};

}  // namespace kmodel
