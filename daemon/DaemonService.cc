/*
 * Implements the service's main function and control handler. ServiceMain fills the status record,
 * registers ControlHandler, starts the watcher on a detached thread and reports the running state.
 * Later controls update the same record and report it again.
 */
#include "daemon/DaemonService.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/LastError.h"
#include "platform/ServiceDispatcher.h"

namespace daemon_service {

void DaemonService::ServiceMain() {
  std::printf("service main start\n");
  status_.serviceType = platform::kServiceWin32;
  status_.currentState = platform::kServiceStartPending;
  status_.controlsAccepted = platform::kServiceAcceptStop | platform::kServiceAcceptShutdown;
  status_.win32ExitCode = 0;
  status_.serviceSpecificExitCode = 0;
  status_.checkPoint = 0;
  status_.waitHint = 0;

  // On failure the function returns before any status is reported, and no watcher thread is
  // started.
  if (!platform::RegisterServiceControlHandler(
          kServiceName, [this](uint32_t control) { ControlHandler(control); })) {
    std::fprintf(stderr, "Register Service Handler Failed[%d] \n",
                 static_cast<int>(platform::GetLastError()));
    return;
  }
  ServerWatcher* watcher = watcher_;
  std::thread([watcher] { watcher->Run(); }).detach();
  // The running state is reported only after a one-second pause that follows the watcher thread's
  // start.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  status_.currentState = platform::kServiceRunning;
  platform::SetServiceStatus(status_);
  std::printf("service is now running \n");
}

void DaemonService::ControlHandler(uint32_t control) {
  if (control == platform::kServiceControlStop || control == platform::kServiceControlShutdown) {
    watcher_->StopAndKillServer();
    status_.currentState = platform::kServiceStopped;
    status_.win32ExitCode = 0;
  } else {
    status_.currentState = platform::kServiceRunning;
  }
  platform::SetServiceStatus(status_);
}

}  // namespace daemon_service
