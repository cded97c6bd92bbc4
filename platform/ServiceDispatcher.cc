#include "platform/ServiceDispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/LastError.h"
#include "platform/Mutex.h"
#include "platform/ServiceChannel.h"
#include "platform/ServiceStore.h"

namespace platform {
namespace {

// The one service this process dispatches. Never destroyed: the service's threads may still run
// while the program exits.
struct Dispatch {
  Mutex lock;
  std::string name GUARDED_BY(lock);  // empty until the manager accepted the dispatcher
  std::string folder GUARDED_BY(lock);
  ServiceControlHandler handler GUARDED_BY(lock);
  ServiceStatus status GUARDED_BY(lock);
  int wake[2] GUARDED_BY(lock) = {-1, -1};  // written to when the service reports that it stopped
};

Dispatch& State() {
  static Dispatch* dispatch = new Dispatch;
  return *dispatch;
}

// The error a control gets from the service in its current state, 0 when it is taken.
uint32_t ControlRefusal(const ServiceStatus& status, uint32_t control) {
  if (status.currentState == kServiceStopped)
    return kErrorServiceNotActive;
  if (control == kServiceControlInterrogate)
    return 0;
  uint32_t bit = 0;
  if (control == kServiceControlStop)
    bit = kServiceAcceptStop;
  if (control == kServiceControlShutdown)
    bit = kServiceAcceptShutdown;
  if (control == kServiceControlPause || control == kServiceControlContinue) {
    bit = kServiceAcceptPauseContinue;
  }
  if (bit != 0 && (status.controlsAccepted & bit) != 0)
    return 0;
  if (status.controlsAccepted == 0 || status.currentState == kServiceStartPending ||
      status.currentState == kServiceStopPending) {
    return kErrorServiceCannotAcceptControl;
  }
  return kErrorInvalidServiceControl;
}

}  // namespace

bool RunServiceDispatcher(const std::string& name, const ServiceMain& serviceMain) {
  Dispatch& d = State();
  const std::string folder = ServiceStore::FolderOf(name);
  {
    MutexLock hold(&d.lock);
    if (folder.empty() || !d.name.empty()) {
      SetLastError(kErrorFailedServiceControllerConnect);
      return false;
    }
  }
  // The control socket is ready before the start is confirmed, so a stop right after the start
  // reaches the service.
  ServiceChannel controls = ServiceChannel::Listen(folder + "/control.new");
  ServiceChannel starter = ServiceChannel::Connect(folder + "/start");
  uint32_t answer = kErrorFailedServiceControllerConnect;
  if (!controls.valid() || !starter.valid() || !starter.WriteText(name) ||
      !starter.ReadWord(&answer, 35000) || answer != 0) {
    controls.Unlink();
    SetLastError(kErrorFailedServiceControllerConnect);
    return false;
  }
  // Published under its real name only now: a console run never replaces a live service's socket.
  if (rename((folder + "/control.new").c_str(), (folder + "/control").c_str()) != 0) {
    controls.Unlink();
    SetLastError(kErrorFailedServiceControllerConnect);
    return false;
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  {
    MutexLock hold(&d.lock);
    d.name = name;
    d.folder = folder;
    d.status.currentState = kServiceStartPending;
    d.status.processId = getpid();
    d.wake[0] = wake[0];
    d.wake[1] = wake[1];
  }
  std::thread(serviceMain).detach();

  while (true) {
    pollfd p[2] = {{controls.fd(), POLLIN, 0}, {wake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (p[1].revents != 0)
      break;  // the service reported that it stopped
    ServiceChannel client = controls.Accept(0);
    if (!client.valid())
      continue;
    uint32_t control = 0;
    if (!client.ReadWord(&control, 5000))
      continue;
    ServiceControlHandler handler;
    uint32_t refusal;
    {
      MutexLock hold(&d.lock);
      refusal = ControlRefusal(d.status, control);
      handler = d.handler;
    }
    if (refusal == 0 && handler)
      handler(control);
    if (refusal == 0 && !handler)
      refusal = kErrorServiceCannotAcceptControl;
    ServiceStatus after;
    {
      MutexLock hold(&d.lock);
      after = d.status;
    }
    client.WriteReply(refusal, after);
    if (after.currentState == kServiceStopped)
      break;
  }
  // Controls that come now find no socket: the manager reports the service as not active.
  unlink((folder + "/control").c_str());
  return true;
}

bool RegisterServiceControlHandler(const std::string& name, ServiceControlHandler handler) {
  Dispatch& d = State();
  MutexLock hold(&d.lock);
  if (d.name.empty()) {
    SetLastError(kErrorFailedServiceControllerConnect);
    return false;
  }
  if (ServiceStore::FolderOf(name) != d.folder) {
    SetLastError(kErrorServiceDoesNotExist);
    return false;
  }
  d.handler = std::move(handler);
  return true;
}

bool SetServiceStatus(const ServiceStatus& status) {
  Dispatch& d = State();
  MutexLock hold(&d.lock);
  if (d.name.empty()) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  ServiceStatus recorded = status;
  recorded.processId = getpid();
  bool written;
  if (status.currentState == kServiceStopped) {
    ServiceStore::Lock lock(d.folder);
    written = ServiceStore::WriteStatus(d.folder, recorded);
    ServiceStore::RemoveIfDeleted(d.folder);
  } else {
    written = ServiceStore::WriteStatus(d.folder, recorded);
  }
  if (!written)
    return false;
  d.status = recorded;
  if (status.currentState == kServiceStopped) {
    const char byte = 1;
    if (write(d.wake[1], &byte, 1) < 0) {
      // The pipe has room for far more than one byte; nothing else can fail here.
    }
  }
  return true;
}

}  // namespace platform
