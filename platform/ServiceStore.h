// Where the service manager keeps a service, shared by the manager's side (ServiceManager.h) and
// the service's side (ServiceDispatcher.h); neither the product nor the tests use it directly.
//
// Layout under the platform root: services/<name in lower case>/ holds
//   config.ini   the service record ([Service] DisplayName, Description, ImagePath, Type, Start,
//                ErrorControl, ObjectName, and Deleted=1 once it is marked for deletion);
//   status       the status last reported, with the id and start time of the service's process;
//   control      the service process's control socket (AF_UNIX, stream), while it runs;
//   start        the socket on which StartService waits for the new process to connect;
//   output.log   standard output and error of the service process (services have no console);
//   lock         held (flock) while a start, a stop report or a deletion changes the folder.
// Service names compare without regard to letter case, as on Windows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "platform/ServiceTypes.h"

namespace platform {

class ServiceStore {
 public:
  // The folder of a service name; empty with the last error set on failure (123 for an empty
  // name, one with '/' or '\', or one longer than 256 bytes).
  static std::string FolderOf(const std::string& name);

  // The status as the manager reports it: the last status written, or stopped with exit code
  // 1067 (ERROR_PROCESS_ABORTED) when the process that wrote it has ended.
  static ServiceStatus ReadStatus(const std::string& folder);

  // Replaces the status file atomically. pid and startTime name the service's process.
  static bool WriteStatus(const std::string& folder, const ServiceStatus& status);

  // Removes a service's folder when its record is marked for deletion; true when it did.
  static bool RemoveIfDeleted(const std::string& folder);

  // Whether the process with that id runs and started at that time (ticks since boot, from
  // /proc/<pid>/stat), so a reused process id is not taken for the service.
  static bool ProcessMatches(pid_t pid, uint64_t startTime);
  static uint64_t ProcessStartTime(pid_t pid);

  // An exclusive lock on the folder's lock file for the life of the object.
  class Lock {
   public:
    explicit Lock(const std::string& folder);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    bool held() const { return fd_ >= 0; }

   private:
    int fd_ = -1;
  };
};

}  // namespace platform
