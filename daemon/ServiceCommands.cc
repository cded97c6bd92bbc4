/*
 * Carries out the four service commands against the platform service manager. Each command opens
 * the manager, then opens or creates the service named kServiceName, acts on it, and prints one
 * line of outcome; a failure prints the platform's last-error number. ModulePath gives install the
 * program's path, with the 260-character Windows limit applied to the /proc/self/exe link. Run and
 * stop query the state first, so a service already in the wanted state counts as success. Stop
 * then polls until the state reads stopped or the checks run out.
 */
#include "daemon/ServiceCommands.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "daemon/DaemonService.h"
#include "platform/LastError.h"
#include "platform/ServiceManager.h"

namespace daemon_service {
namespace {

// Stop waits at most kStopChecks - 1 sleeps after the stop control: 9 × 500 ms = 4.5 s, since the
// first check reads the status the control itself returned.
constexpr int kStopChecks = 10;
constexpr int kStopCheckIntervalMs = 500;
constexpr size_t kModulePathCapacity = 260;  // the Windows path buffer, terminating NUL included

// The platform error code, as a signed int for the %d in every failure message.
int LastError() {
  return static_cast<int>(platform::GetLastError());
}

// The program's full path, as GetModuleFileNameW fills a buffer of 260 characters: false when
// it cannot be read or does not fit.
bool ModulePath(std::string* path) {
  char buf[PATH_MAX];
  // readlink writes no terminating NUL, so the path is taken by its length n, which is at most
  // PATH_MAX - 1.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) {
    platform::SetLastError(platform::ErrorFromErrno(errno));
    return false;
  }
  // A 260-character path is refused too, since with its NUL it would need 261: n = 259 passes, n =
  // 260 fails with the insufficient-buffer error.
  if (static_cast<size_t>(n) >= kModulePathCapacity) {
    platform::SetLastError(platform::kErrorInsufficientBuffer);
    return false;
  }
  path->assign(buf, static_cast<size_t>(n));
  return true;
}

}  // namespace

bool InstallService() {
  std::string path;
  if (!ModulePath(&path)) {
    std::printf("Install failed, cannot get moudule[%d]\n", LastError());
    return false;
  }
  auto manager = platform::ServiceManager::Open(platform::kScManagerAllAccess);
  if (!manager) {
    std::fprintf(stderr, "Install failed, Openscmanager falied[%d] \n", LastError());
    return false;
  }
  platform::ServiceConfig config;
  config.displayName = kDisplayName;
  // The image path is quoted, so a folder name containing spaces stays part of the one program
  // path.
  config.imagePath = "\"" + path + "\"";
  config.serviceType = platform::kServiceWin32OwnProcess;
  config.startType = platform::kServiceAutoStart;
  config.errorControl = platform::kServiceErrorNormal;
  auto service = manager->CreateService(kServiceName, config, platform::kServiceAllAccess);
  if (!service) {
    std::fprintf(stderr, "Create Service Failed[%d] \n", LastError());
    return false;
  }
  // Its result is not checked: the install reports success once the service exists, even without a
  // description.
  service->ChangeDescription(kDescription);
  std::printf("Install Service Success \n");
  return true;
}

bool UninstallService() {
  auto manager = platform::ServiceManager::Open(platform::kScManagerAllAccess);
  if (!manager) {
    std::fprintf(stderr, "Uninstall failed, Openscmanager falied[%d] \n", LastError());
    return false;
  }
  auto service =
      manager->OpenService(kServiceName, platform::kServiceDelete | platform::kServiceStop |
                                             platform::kServiceQueryStatus);
  if (!service) {
    std::fprintf(stderr, "Uninstall failed, OpenService Failed[%d] \n", LastError());
    return false;
  }
  if (!service->Delete()) {
    std::fprintf(stderr, "Uninstall failed, DeleteService Failed[%d] \n", LastError());
    return false;
  }
  std::printf("Uninstall Service Success \n");
  return true;
}

bool RunService() {
  auto manager = platform::ServiceManager::Open(platform::kScManagerAllAccess);
  if (!manager) {
    std::fprintf(stderr, "RunService failed, Openscmanager falied[%d] \n", LastError());
    return false;
  }
  auto service = manager->OpenService(kServiceName, platform::kServiceAllAccess);
  if (!service) {
    std::fprintf(stderr, "RunService failed, OpenService Failed[%d] \n", LastError());
    return false;
  }
  platform::ServiceStatus status;
  // A failed query falls through to Start, which then reports any error itself.
  if (service->QueryStatus(&status) && status.currentState == platform::kServiceRunning) {
    std::printf("service is already running \n");
    return true;
  }
  if (!service->Start()) {
    std::fprintf(stderr, "Start Service Failed[%d] \n", LastError());
    return false;
  }
  std::printf("start service success \n");
  return true;
}

bool StopService() {
  auto manager = platform::ServiceManager::Open(platform::kScManagerAllAccess);
  if (!manager) {
    std::fprintf(stderr, "StopService failed, Openscmanager falied[%d] \n", LastError());
    return false;
  }
  auto service =
      manager->OpenService(kServiceName, platform::kServiceStop | platform::kServiceQueryStatus);
  if (!service) {
    std::fprintf(stderr, "StopService failed, OpenService Failed[%d] \n", LastError());
    return false;
  }
  platform::ServiceStatus status;
  // As in RunService, a failed query does not end the command; the stop control is sent anyway.
  if (service->QueryStatus(&status) && status.currentState == platform::kServiceStopped) {
    std::fprintf(stderr, "Service is already stopped \n");
    return true;
  }
  // A refused control leaves the status as last queried; the checks below then report failure.
  service->Control(platform::kServiceControlStop, &status);
  for (int check = 1; check <= kStopChecks; ++check) {
    // The first pass reads the status the control call filled, with no wait; later passes sleep,
    // then query again.
    if (check > 1) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kStopCheckIntervalMs));
      service->QueryStatus(&status);
    }
    if (status.currentState == platform::kServiceStopped) {
      std::printf("StopService success \n");
      return true;
    }
  }
  // Reached when none of the ten checks reads stopped, including a service still pending its stop.
  std::fprintf(stderr, "StopService failed[%d] \n", LastError());
  return false;
}

}  // namespace daemon_service
