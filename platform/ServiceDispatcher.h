// The service's side of the service manager (StartServiceCtrlDispatcherW,
// RegisterServiceCtrlHandlerW and SetServiceStatus on Windows), for a program that the manager
// started (ServiceManager.h).
//
// Threads: RunServiceDispatcher runs on the calling thread (the program's main thread) until the
// service reports that it stopped; it calls the service's main function on a new thread, as
// Windows does, and the control handler on its own thread, one control at a time.
// SetServiceStatus may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/ServiceTypes.h"

namespace platform {

using ServiceMain = std::function<void()>;
using ServiceControlHandler = std::function<void(uint32_t control)>;

// Connects to the manager as the dispatcher of the one service `name`, starts `serviceMain` on a
// new thread and handles controls until the service reports kServiceStopped; true then. False at
// once, with last error 1063 (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT), when the program was not
// started by the manager as that service (for example when run from a console).
bool RunServiceDispatcher(const std::string& name, const ServiceMain& serviceMain);

// Registers the control handler of the running service; false with 1060 when `name` is not the
// service this process dispatches, or 1063 when it dispatches none.
bool RegisterServiceControlHandler(const std::string& name, ServiceControlHandler handler);

// Reports the service's status to the manager; the process id is filled in. Controls outside
// controlsAccepted are refused from now on. Reporting kServiceStopped ends the dispatcher (and
// removes a service marked for deletion). False with the last error when it cannot be recorded.
bool SetServiceStatus(const ServiceStatus& status);

}  // namespace platform
