// TolvaneDaemon as a service: the service's main function and control handler, and the status
// record they report.
//
// Threads: ServiceMain runs on the thread the dispatcher starts for it; ControlHandler on the
// dispatcher's thread (the program's main thread). The record is written by ServiceMain before the
// service reports that it runs, and by the handler afterwards (the manager refuses controls until
// then). The object lives until the process ends.
#pragma once

#include <cstdint>

#include "daemon/ServerWatcher.h"
#include "platform/ServiceTypes.h"

namespace daemon_service {

constexpr char kServiceName[] = "TolvaneDeamon";
constexpr char kDisplayName[] = "TolvaneMonitor";
constexpr char kDescription[] = "Tolvane server deamon process";

class DaemonService {
 public:
  explicit DaemonService(ServerWatcher* watcher) : watcher_(watcher) {}

  // Registers the handler, starts the watcher thread (detached), and after one second reports
  // that the service runs.
  void ServiceMain();

  // Stop and shut-down end the server and report the service stopped; any other control
  // reports it running.
  void ControlHandler(uint32_t control);

 private:
  ServerWatcher* watcher_;
  platform::ServiceStatus status_;
};

}  // namespace daemon_service
