// The test side of the user-space kernel model: what a test reads and steers.
//
// Threads: every thread of a test is a kernel thread at passive level that may also act for a
// user process (ProcessScope). The model keeps one dispatcher lock for all waitable objects, as
// the kernel once did, and records rule violations instead of stopping the machine, so a test
// can assert that none happened (or that a planted one was caught).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kport.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace kmodel {

// Rule violations seen so far (interrupt level, completion, cancel, pool, semaphore limits...),
// each a line naming the rule. Thread-safe.
std::vector<std::string> TakeViolations();
void ReportViolation(const std::string& what);

// Pool: bytes outstanding per tag (tags as the four characters in memory order).
std::map<std::string, size_t> OutstandingPool();
// The allocation after `skip` further successful ones fails (of any tag when tag is empty);
// -1 disarms.
void FailPoolAllocation(int skip, const std::string& tag = "");
// Kernel objects (device objects, semaphores, events) that are still alive.
size_t LiveObjects();

// Operating system version that PsGetVersion reports.
void SetSystemVersion(ULONG major, ULONG minor);

// A user process: its handle table, its user memory and whether it runs as SYSTEM or an
// administrator. Destroying it closes its handles. Thread-safe.
class Process {
 public:
  explicit Process(bool privileged);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  bool privileged() const { return privileged_; }

  // Objects of this process, as CreateSemaphore / CreateEvent would give them.
  HANDLE CreateSemaphore(LONG initial, LONG limit, ACCESS_MASK access) EXCLUDES(mutex_);
  HANDLE CreateEvent(bool manualReset, ACCESS_MASK access) EXCLUDES(mutex_);
  void CloseHandle(HANDLE handle) EXCLUDES(mutex_);
  // The object behind a handle (no reference taken), or null.
  void* Object(HANDLE handle) EXCLUDES(mutex_);

  // A user buffer of `size` bytes; reading or writing byte faultAt (when >= 0) faults.
  uint8_t* AllocUser(size_t size, long faultAt = -1) EXCLUDES(mutex_);

  // Model internals.
  bool LookupHandle(HANDLE handle, void** object, ACCESS_MASK* access) EXCLUDES(mutex_);
  bool UserRange(const void* p, size_t len, size_t* faultOffset) EXCLUDES(mutex_);

 private:
  struct Region {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size;
    long faultAt;
  };
  const bool privileged_;
  platform::Mutex mutex_;  // a process has many threads
  std::map<uintptr_t, std::pair<void*, ACCESS_MASK>> handles_ GUARDED_BY(mutex_);
  uintptr_t nextHandle_ GUARDED_BY(mutex_) = 4;
  std::vector<Region> regions_ GUARDED_BY(mutex_);
};

// Makes the calling thread act for a process while it lives (user-mode requests, handles).
class ProcessScope {
 public:
  explicit ProcessScope(Process* process);
  ~ProcessScope();

 private:
  Process* previous_;
};
Process* CurrentProcess();

// Waits on a dispatcher object from user mode (WaitForSingleObject); true when it was signalled.
bool WaitObject(void* object, uint32_t timeoutMs);

}  // namespace kmodel

namespace kmodel {

// Kernel threads blocked in a wait right now (lets a test see that a request is waiting).
size_t BlockedKernelWaits();

// Device interfaces: the physical device objects whose interface of this class is enabled.
std::vector<PDEVICE_OBJECT> EnabledInterfaces(const GUID& interfaceClass);
// The next enabling of any interface fails with this status (0 disarms).
void FailNextInterfaceEnable(NTSTATUS status);

// The device power state last set for a device object through PoSetPowerState.
DEVICE_POWER_STATE PowerStateOf(PDEVICE_OBJECT device);

// Kernel-mode hardware ID property of a physical device object, as a list of texts.
void SetHardwareIds(PDEVICE_OBJECT pdo, const std::u16string& multiSz);

}  // namespace kmodel
