// TolvaneDaemon: the watchdog service that keeps TolvaneServer running in the console session,
// and the console tool that installs, uninstalls, starts and stops that service.
//
// Exit codes: 0 for success and for the help text, 1 when a command word fails, -1 when the
// service dispatcher cannot start (the program was run from a console without a word).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "daemon/DaemonService.h"
#include "daemon/ServerWatcher.h"
#include "daemon/ServiceCommands.h"
#include "platform/ProgramFolder.h"
#include "platform/ServiceDispatcher.h"

namespace {

constexpr char kHelpText[] =
    "1.debug or DEBUG to run as common process \n"
    "2.install or INSTALL to install this servce \n"
    "3.uninstall or UNINSTALL to uninstall this service \n"
    "4.run or RUN to start Service \n"
    "5.stop or STOP to pause Service \n";

bool Is(const char* word, const char* lower, const char* upper) {
  return std::strcmp(word, lower) == 0 || std::strcmp(word, upper) == 0;
}

// The watcher lives until the process ends: its thread is detached and may outlive main.
daemon_service::ServerWatcher& Watcher() {
  static auto* watcher = new daemon_service::ServerWatcher(platform::ProgramFolder());
  return *watcher;
}

[[noreturn]] void RunDebug() {
  std::printf("start debug...  \n");
  std::thread([] { Watcher().Run(); }).detach();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  while (true)
    std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace

int main(int argc, char** argv) {
  // Lines reach a pipe or the service's log as they are printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  if (argc == 1) {
    static auto* service = new daemon_service::DaemonService(&Watcher());
    const bool ran = platform::RunServiceDispatcher(daemon_service::kServiceName,
                                                    [] { service->ServiceMain(); });
    return ran ? 0 : -1;
  }
  const char* word = argc == 2 ? argv[1] : "";
  if (Is(word, "debug", "DEBUG"))
    RunDebug();
  if (Is(word, "install", "INSTALL"))
    return daemon_service::InstallService() ? 0 : 1;
  if (Is(word, "uninstall", "UNINSTALL"))
    return daemon_service::UninstallService() ? 0 : 1;
  if (Is(word, "run", "RUN"))
    return daemon_service::RunService() ? 0 : 1;
  if (Is(word, "stop", "STOP"))
    return daemon_service::StopService() ? 0 : 1;
  std::printf("%s", kHelpText);
  return 0;
}
