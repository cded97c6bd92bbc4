/*
 * Installs, opens, starts, controls and deletes services, each kept as a ServiceStore folder
 * holding config.ini (one Service section), the status record, and the sockets start and control.
 * Start runs the configured command line as a new process and waits on the start socket for that
 * process to name its service; the answer 0 lets the dispatcher publish its control socket, which
 * Control connects to once per control. Start, Delete and the removal of a marked service run
 * under the folder's ServiceStore::Lock. Delete only marks config.ini while the service runs; the
 * folder goes once the status is stopped, here or when the dispatcher reports the stop.
 */
#include "platform/ServiceManager.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "platform/CommandLine.h"
#include "platform/IniFile.h"
#include "platform/LastError.h"
#include "platform/Process.h"
#include "platform/ServiceChannel.h"
#include "platform/ServiceStore.h"
#include "platform/WindowsSession.h"

namespace platform {
namespace {

constexpr char kSection[] = "Service";
// Shorter than the 35 s the dispatcher waits for the start answer, so the starter gives up first.
constexpr uint32_t kStartTimeoutMs = 30000;

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool MarkedForDeletion(const std::string& folder) {
  // Only the value 1 marks the service; a missing key reads as 0.
  return IniFile(folder + "/config.ini").ReadInt(kSection, "Deleted", 0) == 1;
}

// Profile reads take one pair of surrounding quotes off a value, so texts are stored inside one:
// a quoted image path keeps its quotes.
std::string Stored(const std::string& text) {
  // Example: the image path "/opt/a b/svc" -k is stored as ""/opt/a b/svc" -k" and read back as
  // "/opt/a b/svc" -k.
  return "\"" + text + "\"";
}

bool Fail(uint32_t error) {
  SetLastError(error);
  return false;
}

}  // namespace

std::unique_ptr<ServiceManager> ServiceManager::Open(uint32_t access) {
  // Any name works as the probe: an empty folder means the store itself cannot be used; no access
  // bits are checked here.
  if (ServiceStore::FolderOf("probe").empty())
    return nullptr;
  return std::unique_ptr<ServiceManager>(new ServiceManager(access));
}

std::unique_ptr<Service> ServiceManager::CreateService(const std::string& name,
                                                       const ServiceConfig& config,
                                                       uint32_t access) {
  if ((access_ & kScManagerCreateService) == 0) {
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  const std::string folder = ServiceStore::FolderOf(name);
  if (folder.empty())
    return nullptr;
  if (config.imagePath.empty()) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  // mkdir decides "already exists" once, whoever creates the same name at the same moment.
  if (mkdir(folder.c_str(), 0700) != 0) {
    // errno is saved first because MarkedForDeletion reads a file and may change it.
    const int err = errno;
    if (err == EEXIST) {
      // An existing folder whose record is marked for deletion reports that state rather than a
      // plain duplicate.
      SetLastError(MarkedForDeletion(folder) ? kErrorServiceMarkedForDelete : kErrorServiceExists);
    } else {
      SetLastError(ErrorFromErrno(err));
    }
    return nullptr;
  }
  const IniFile record(folder + "/config.ini");
  // The chain stops at the first failed write, leaving that write's last error; the account
  // defaults to LocalSystem.
  const bool written =
      record.WriteString(kSection, "Name", Stored(name)) &&
      record.WriteString(kSection, "DisplayName", Stored(config.displayName)) &&
      record.WriteString(kSection, "ImagePath", Stored(config.imagePath)) &&
      record.WriteString(kSection, "Type", std::to_string(config.serviceType)) &&
      record.WriteString(kSection, "Start", std::to_string(config.startType)) &&
      record.WriteString(kSection, "ErrorControl", std::to_string(config.errorControl)) &&
      record.WriteString(kSection, "ObjectName",
                         Stored(config.account.empty() ? "LocalSystem" : config.account)) &&
      record.WriteString(kSection, "Description", Stored(config.description));
  if (!written) {
    // The write's error is kept because unlink and rmdir can overwrite it; rmdir succeeds only
    // when the folder is empty again.
    const uint32_t error = GetLastError();
    unlink((folder + "/config.ini").c_str());
    rmdir(folder.c_str());
    SetLastError(error);
    return nullptr;
  }
  return std::unique_ptr<Service>(new Service(name, folder, access));
}

std::unique_ptr<Service> ServiceManager::OpenService(const std::string& name, uint32_t access) {
  // Opening needs only the manager's connect right; the service's own rights are checked on each
  // call against access.
  if ((access_ & kScManagerConnect) == 0) {
    SetLastError(kErrorAccessDenied);
    return nullptr;
  }
  const std::string folder = ServiceStore::FolderOf(name);
  if (folder.empty())
    return nullptr;
  if (!Exists(folder + "/config.ini")) {
    SetLastError(kErrorServiceDoesNotExist);
    return nullptr;
  }
  // A marked service whose process has ended goes now.
  if (MarkedForDeletion(folder) &&
      ServiceStore::ReadStatus(folder).currentState == kServiceStopped) {
    // The lock keeps a concurrent Start or Delete out while the folder is removed.
    ServiceStore::Lock lock(folder);
    ServiceStore::RemoveIfDeleted(folder);
    SetLastError(kErrorServiceDoesNotExist);
    return nullptr;
  }
  return std::unique_ptr<Service>(new Service(name, folder, access));
}

bool Service::Allowed(uint32_t right) {
  // Every bit of right must be granted, so a combined right passes only when all of its bits are.
  if ((access_ & right) == right)
    return true;
  SetLastError(kErrorAccessDenied);
  return false;
}

bool Service::QueryStatus(ServiceStatus* status) {
  if (!Allowed(kServiceQueryStatus))
    return false;
  // A missing config.ini means the folder was removed after this handle was opened.
  if (!Exists(folder_ + "/config.ini"))
    return Fail(kErrorServiceMarkedForDelete);
  *status = ServiceStore::ReadStatus(folder_);
  return true;
}

bool Service::QueryConfig(ServiceConfig* config) {
  if (!Allowed(kServiceQueryConfig))
    return false;
  const IniFile record(folder_ + "/config.ini");
  if (!Exists(record.Path()))
    return Fail(kErrorServiceMarkedForDelete);
  config->displayName = record.ReadString(kSection, "DisplayName", "");
  config->imagePath = record.ReadString(kSection, "ImagePath", "");
  config->serviceType = static_cast<uint32_t>(record.ReadInt(kSection, "Type", 0));
  config->startType = static_cast<uint32_t>(record.ReadInt(kSection, "Start", 0));
  config->errorControl = static_cast<uint32_t>(record.ReadInt(kSection, "ErrorControl", 0));
  config->account = record.ReadString(kSection, "ObjectName", "");
  config->description = record.ReadString(kSection, "Description", "");
  return true;
}

bool Service::ChangeDescription(const std::string& description) {
  if (!Allowed(kServiceChangeConfig))
    return false;
  const IniFile record(folder_ + "/config.ini");
  if (!Exists(record.Path()))
    return Fail(kErrorServiceMarkedForDelete);
  return record.WriteString(kSection, "Description", Stored(description));
}

bool Service::Start() {
  if (!Allowed(kServiceStart))
    return false;
  // The lock is held for the whole start, so two callers cannot both see the service stopped and
  // launch two processes.
  ServiceStore::Lock lock(folder_);
  if (!lock.held())
    return Fail(ErrorFromErrno(errno));
  const IniFile record(folder_ + "/config.ini");
  if (!Exists(record.Path()))
    return Fail(kErrorServiceMarkedForDelete);
  if (MarkedForDeletion(folder_))
    return Fail(kErrorServiceMarkedForDelete);
  if (record.ReadInt(kSection, "Start", 0) == static_cast<int>(kServiceDisabled)) {
    return Fail(1058);  // ERROR_SERVICE_DISABLED
  }
  if (ServiceStore::ReadStatus(folder_).currentState != kServiceStopped) {
    return Fail(kErrorServiceAlreadyRunning);
  }

  // The image path is split like a command line: the first word is the program, the rest are its
  // arguments.
  const std::vector<std::string> words =
      SplitCommandLine(record.ReadString(kSection, "ImagePath", ""));
  if (words.empty())
    return Fail(kErrorFileNotFound);

  // The new process connects to this socket to say it is the service's dispatcher.
  ServiceChannel listener = ServiceChannel::Listen(folder_ + "/start");
  // Listen has set the last error on failure; listening before the process starts means its
  // connect cannot arrive before the socket exists.
  if (!listener.valid())
    return false;

  const int output =
      open((folder_ + "/output.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ProcessStartInfo info;
  info.program = words[0];
  info.arguments.assign(words.begin() + 1, words.end());
  info.workingFolder = "/";
  info.newSession = true;  // services run apart from every user's session
  info.stdinFd = nothing;
  info.stdoutFd = output;
  info.stderrFd = output;
  std::unique_ptr<Process> process = Process::Start(info);
  // The start error is read before the close calls, which may overwrite it.
  const uint32_t startError = GetLastError();
  if (output >= 0)
    close(output);
  if (nothing >= 0)
    close(nothing);
  if (!process) {
    listener.Unlink();
    return Fail(startError);
  }
  RecordProcessSession(process->pid(), 0);  // services run in session 0

  // Wait for the dispatcher; a process that ends first, or one that is not ours, fails the start.
  const uint64_t deadline = TickCount64() + kStartTimeoutMs;
  while (true) {
    const uint64_t now = TickCount64();
    // Wait(0) returning kWaitObject0 means the process has already ended; both that and the
    // deadline terminate it and remove the start socket.
    if (now >= deadline || process->Wait(0) == kWaitObject0) {
      process->Terminate(kErrorServiceRequestTimeout);
      listener.Unlink();
      return Fail(kErrorServiceRequestTimeout);
    }
    // Waits at most 100 ms at a time, so an ended process or the deadline is noticed within that
    // interval.
    ServiceChannel peer =
        listener.Accept(static_cast<uint32_t>(std::min<uint64_t>(deadline - now, 100)));
    if (!peer.valid())
      continue;
    if (peer.PeerPid() != process->pid())
      continue;  // someone else's connection: ignore it
    std::string serviceName;
    // A peer that sends no name within 5 s is dropped and the wait goes on.
    if (!peer.ReadText(&serviceName, 5000))
      continue;
    const std::string folder = ServiceStore::FolderOf(serviceName);
    // A name that maps to another folder gets 1063 and the wait goes on.
    if (folder != folder_) {
      peer.WriteWord(kErrorFailedServiceControllerConnect);
      continue;
    }
    ServiceStatus status;
    status.serviceType = static_cast<uint32_t>(record.ReadInt(kSection, "Type", 0x10));
    status.currentState = kServiceStartPending;
    status.processId = process->pid();
    // The status becomes start-pending before the answer 0, so the dispatcher never runs while the
    // record still says stopped.
    if (!ServiceStore::WriteStatus(folder_, status)) {
      const uint32_t error = GetLastError();
      peer.WriteWord(error);
      process->Terminate(error);
      listener.Unlink();
      return Fail(error);
    }
    peer.WriteWord(0);
    // The start socket is needed only for this handshake.
    listener.Unlink();
    return true;
  }
}

bool Service::Control(uint32_t control, ServiceStatus* status) {
  // Codes other than stop, pause, continue, interrogate and shutdown count as user-defined
  // controls and need that right.
  uint32_t right = kServiceUserDefinedControl;
  if (control == kServiceControlStop)
    right = kServiceStop;
  if (control == kServiceControlPause || control == kServiceControlContinue) {
    right = kServicePauseContinue;
  }
  if (control == kServiceControlInterrogate)
    right = kServiceInterrogate;
  if (control == kServiceControlShutdown)
    return Fail(kErrorInvalidParameter);  // system only
  if (!Allowed(right))
    return false;
  if (!Exists(folder_ + "/config.ini"))
    return Fail(kErrorServiceMarkedForDelete);
  const ServiceStatus current = ServiceStore::ReadStatus(folder_);
  if (current.currentState == kServiceStopped)
    return Fail(kErrorServiceNotActive);

  ServiceChannel channel = ServiceChannel::Connect(folder_ + "/control");
  if (!channel.valid()) {
    // The process runs but has not opened its control socket, or has just ended.
    return Fail(ServiceStore::ReadStatus(folder_).currentState == kServiceStopped
                    ? kErrorServiceNotActive
                    : kErrorServiceCannotAcceptControl);
  }
  if (!channel.WriteWord(control))
    return Fail(kErrorServiceNotActive);
  uint32_t error = 0;
  ServiceStatus reported;
  // Windows gives a handler 30 s before it calls the service unresponsive.
  if (!channel.ReadReply(&error, &reported, 30000))
    return Fail(kErrorServiceRequestTimeout);
  // A nonzero error is the dispatcher's refusal from its own check of state and accepted controls;
  // the reported status is then not copied out.
  if (error != 0)
    return Fail(error);
  if (status != nullptr)
    *status = reported;
  return true;
}

bool Service::Delete() {
  if (!Allowed(kServiceDelete))
    return false;
  ServiceStore::Lock lock(folder_);
  const IniFile record(folder_ + "/config.ini");
  // Deleting twice fails: the first call has already marked the record.
  if (!Exists(record.Path()) || MarkedForDeletion(folder_)) {
    return Fail(kErrorServiceMarkedForDelete);
  }
  if (!record.WriteString(kSection, "Deleted", "1"))
    return false;
  // A running service keeps its folder until the dispatcher reports kServiceStopped, which calls
  // RemoveIfDeleted under the same lock.
  if (ServiceStore::ReadStatus(folder_).currentState == kServiceStopped) {
    ServiceStore::RemoveIfDeleted(folder_);
  }
  return true;
}

}  // namespace platform
