// The service manager's numbers (SERVICE_STATUS and the SERVICE_* and SC_MANAGER_* values of the
// Windows headers), shared by the manager's side (ServiceManager.h) and the service's side
// (ServiceDispatcher.h).
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace platform {

// Service types.
constexpr uint32_t kServiceWin32OwnProcess = 0x10;
constexpr uint32_t kServiceWin32ShareProcess = 0x20;
constexpr uint32_t kServiceWin32 = 0x30;

// Start types and error control.
constexpr uint32_t kServiceAutoStart = 2;
constexpr uint32_t kServiceDemandStart = 3;
constexpr uint32_t kServiceDisabled = 4;
constexpr uint32_t kServiceErrorNormal = 1;

// Current states.
enum ServiceState : uint32_t {
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
  kServiceContinuePending = 5,
  kServicePausePending = 6,
  kServicePaused = 7,
};

// Controls and the bits that accept them.
constexpr uint32_t kServiceControlStop = 1;
constexpr uint32_t kServiceControlPause = 2;
constexpr uint32_t kServiceControlContinue = 3;
constexpr uint32_t kServiceControlInterrogate = 4;
constexpr uint32_t kServiceControlShutdown = 5;
constexpr uint32_t kServiceAcceptStop = 0x1;
constexpr uint32_t kServiceAcceptPauseContinue = 0x2;
constexpr uint32_t kServiceAcceptShutdown = 0x4;

// Access rights of a manager handle.
constexpr uint32_t kScManagerConnect = 0x1;
constexpr uint32_t kScManagerCreateService = 0x2;
constexpr uint32_t kScManagerEnumerateService = 0x4;
constexpr uint32_t kScManagerAllAccess = 0xF003F;

// Access rights of a service handle.
constexpr uint32_t kServiceQueryConfig = 0x1;
constexpr uint32_t kServiceChangeConfig = 0x2;
constexpr uint32_t kServiceQueryStatus = 0x4;
constexpr uint32_t kServiceStart = 0x10;
constexpr uint32_t kServiceStop = 0x20;
constexpr uint32_t kServicePauseContinue = 0x40;
constexpr uint32_t kServiceInterrogate = 0x80;
constexpr uint32_t kServiceUserDefinedControl = 0x100;
constexpr uint32_t kServiceDelete = 0x10000;
constexpr uint32_t kServiceAllAccess = 0xF01FF;

// Windows error numbers of the service manager.
constexpr uint32_t kErrorInvalidName = 123;
constexpr uint32_t kErrorInvalidServiceControl = 1052;
constexpr uint32_t kErrorServiceRequestTimeout = 1053;
constexpr uint32_t kErrorServiceCannotAcceptControl = 1061;
constexpr uint32_t kErrorFailedServiceControllerConnect = 1063;
constexpr uint32_t kErrorProcessAborted = 1067;
constexpr uint32_t kErrorServiceMarkedForDelete = 1072;
constexpr uint32_t kErrorServiceExists = 1073;
// (1056 already running, 1060 does not exist and 1062 not active are in LastError.h.)

// SERVICE_STATUS, with the process id of SERVICE_STATUS_PROCESS.
struct ServiceStatus {
  uint32_t serviceType = kServiceWin32OwnProcess;
  uint32_t currentState = kServiceStopped;
  uint32_t controlsAccepted = 0;
  uint32_t win32ExitCode = 0;
  uint32_t serviceSpecificExitCode = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
  pid_t processId = 0;  // 0 unless the service's process runs
};

}  // namespace platform
