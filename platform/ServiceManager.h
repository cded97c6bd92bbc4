// The service manager (OpenSCManagerW, CreateServiceW, OpenServiceW, StartServiceW,
// ControlService, QueryServiceStatus(Ex), DeleteService, ChangeServiceConfig2W on Windows), kept
// under the platform root (see ServiceStore.h for the layout).
//
// There is no manager process: each call works on the service's folder. StartService spawns the
// service's program (its image path split as a command line) in a session of its own, with its
// output going to the folder's output.log, and waits until the program's dispatcher connects
// back (ServiceDispatcher.h). ControlService reaches the running service over its control socket
// and returns the status it reports afterwards. A service whose process ended without reporting
// "stopped" reads as stopped with exit code 1067.
//
// Handles carry the access they were opened with; a call outside it fails with 5
// (ERROR_ACCESS_DENIED). Handles are used by one thread at a time; any number of processes may
// work on one service at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/ServiceTypes.h"

namespace platform {

// What CreateService records; the fields of QueryServiceConfig.
struct ServiceConfig {
  std::string displayName;
  std::string imagePath;  // BinaryPathName: a command line, the program possibly quoted
  uint32_t serviceType = kServiceWin32OwnProcess;
  uint32_t startType = kServiceDemandStart;
  uint32_t errorControl = kServiceErrorNormal;
  std::string account;  // empty: LocalSystem
  std::string description;
};

class Service;

class ServiceManager {
 public:
  // Opens the local manager; null with the last error set when the platform root is unusable.
  static std::unique_ptr<ServiceManager> Open(uint32_t access);

  // Creates a service record. Null with the last error set: 1073 (ERROR_SERVICE_EXISTS) when
  // the name is taken, 1072 when it is marked for deletion, 123 for a bad name, 87 for an empty
  // image path, 5 without kScManagerCreateService.
  std::unique_ptr<Service> CreateService(const std::string& name,
                                         const ServiceConfig& config,
                                         uint32_t access);

  // Opens a service; null with 1060 (ERROR_SERVICE_DOES_NOT_EXIST) when there is none.
  std::unique_ptr<Service> OpenService(const std::string& name, uint32_t access);

 private:
  explicit ServiceManager(uint32_t access) : access_(access) {}
  uint32_t access_;
};

class Service {
 public:
  const std::string& name() const { return name_; }

  // The current status (needs kServiceQueryStatus).
  bool QueryStatus(ServiceStatus* status);

  // The record (needs kServiceQueryConfig).
  bool QueryConfig(ServiceConfig* config);

  // Sets the description (needs kServiceChangeConfig).
  bool ChangeDescription(const std::string& description);

  // Starts the service's program and waits up to 30 s for its dispatcher to connect. False with
  // 1056 when it runs, 1072 when marked for deletion, 1058 when disabled, 2/5/193 when the program
  // cannot be started, 1053 (ERROR_SERVICE_REQUEST_TIMEOUT) when it ends or does not connect
  // in time, 1063 when it connected but did not name the service.
  bool Start();

  // Sends a control to the running service and returns the status it reports after handling it.
  // False with 1062 (ERROR_SERVICE_NOT_ACTIVE) when it is not running, 1061 when it does not
  // accept controls in its current state, 1052 when it does not accept this one.
  bool Control(uint32_t control, ServiceStatus* status);

  // Marks the service for deletion; the record goes at once when it is stopped, else when it
  // stops. False with 1072 when it is already marked.
  bool Delete();

 private:
  friend class ServiceManager;
  Service(std::string name, std::string folder, uint32_t access)
      : name_(std::move(name)), folder_(std::move(folder)), access_(access) {}
  bool Allowed(uint32_t right);

  std::string name_;
  std::string folder_;
  uint32_t access_;
};

}  // namespace platform
