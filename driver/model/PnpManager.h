// The model's PnP manager: loads one driver, gives it a root-enumerated physical device, and
// enumerates the children that the driver reports in that device's bus relations.
//
// Threads: a bus-relations invalidation (IoInvalidateDeviceRelations) is queued and handled on
// the manager's own worker thread, as the kernel does, in Windows' order: new children get their
// ID, text, capability and bus queries and START; children no longer reported get
// SURPRISE_REMOVAL (when started) then REMOVE_DEVICE. Every other call runs on the calling thread
// and waits for its request. One manager at a time per process.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "model/KernelModel.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace kmodel {

class PnpManager {
 public:
  struct Child {
    PDEVICE_OBJECT pdo = nullptr;
    std::u16string deviceId, hardwareIds, compatibleIds, instanceId, description, location;
    NTSTATUS startStatus = STATUS_PENDING;
  };

  // Loads the driver: calls its entry with a registry path.
  explicit PnpManager(DRIVER_INITIALIZE* entry);
  // Stops the worker, drops what it still holds of children, and unloads the driver.
  ~PnpManager();
  PnpManager(const PnpManager&) = delete;
  PnpManager& operator=(const PnpManager&) = delete;

  NTSTATUS entryStatus() const { return entryStatus_; }
  PDRIVER_OBJECT driver() { return &driver_; }

  // The root physical device's lower driver answers START with this status (default success).
  void FailLowerStart(NTSTATUS status) { lowerStartStatus_ = status; }

  // Creates the root-enumerated device with the hardware ID, calls AddDevice and, when it
  // succeeds, sends START. Returns the first failure or START's status.
  NTSTATUS AddRootDevice(const std::u16string& hardwareId);
  PDEVICE_OBJECT busPdo() const { return busPdo_; }
  // The top of the bus device's stack (the driver's bus device object).
  PDEVICE_OBJECT busTop() const;

  // Sends a PnP request to the top of `device`'s stack; `setup` fills its parameters.
  NTSTATUS SendPnp(PDEVICE_OBJECT device,
                   UCHAR minor,
                   const std::function<void(PIO_STACK_LOCATION)>& setup = {},
                   ULONG_PTR* information = nullptr);
  NTSTATUS SendPower(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE_TYPE type, POWER_STATE state);

  // Waits until every queued bus-relations query has been handled; false on time-out.
  bool WaitIdle(uint32_t timeoutMs = 10000) EXCLUDES(mutex_);
  // The children enumerated and not removed, in enumeration order.
  std::vector<Child> Children() EXCLUDES(mutex_);

  // Orderly removal: QUERY_REMOVE of the children and the bus (a refusal sends CANCEL_REMOVE
  // and returns it), then REMOVE_DEVICE of the children and the bus.
  NTSTATUS RemoveBus() EXCLUDES(mutex_);
  // Surprise removal: SURPRISE_REMOVAL of the children and the bus, then REMOVE_DEVICE of the
  // children and the bus (which may wait for open handles).
  void SurpriseRemoveBus() EXCLUDES(mutex_);

  // Called by IoInvalidateDeviceRelations.
  void Invalidate(PDEVICE_OBJECT pdo, DEVICE_RELATION_TYPE type) EXCLUDES(mutex_);

 private:
  static NTSTATUS RootDispatch(PDEVICE_OBJECT device, PIRP irp);
  void Worker() EXCLUDES(mutex_);
  void Enumerate() EXCLUDES(mutex_);
  void RemoveChild(PDEVICE_OBJECT pdo, bool started);
  void ForgetBus();
  std::u16string QueryText(PDEVICE_OBJECT pdo, UCHAR minor, ULONG type);

  DRIVER_OBJECT driver_{};
  DRIVER_EXTENSION driverExtension_{};
  DRIVER_OBJECT rootDriver_{};
  NTSTATUS entryStatus_ = STATUS_UNSUCCESSFUL;
  NTSTATUS lowerStartStatus_ = STATUS_SUCCESS;
  UNICODE_STRING registryPath_{};
  PDEVICE_OBJECT busPdo_ = nullptr;
  bool busRemoved_ = false;

  platform::Mutex mutex_;
  std::condition_variable changed_;  // waited on with mutex_
  int pending_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<Child> children_ GUARDED_BY(mutex_);
  std::map<PDEVICE_OBJECT, bool> started_ GUARDED_BY(mutex_);
  std::thread worker_;  // started by the constructor, joined by the destructor
};

}  // namespace kmodel
