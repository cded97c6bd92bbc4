// The watcher that keeps the streaming server running in the active console session: every
// 3000 ms it looks for the server, and starts it from this program's folder when none runs.
//
// The server is recognised by its full path (this program's folder + "TolvaneServer.exe", letter
// case ignored), so a program of the same name elsewhere neither counts nor is ended. Once
// StopAndKillServer has begun, no server is started any more: the check of the stop and the start
// of a server happen under one lock, which the stop takes too.
//
// Threads: Run is the watcher thread's body and never returns; StopAndKillServer is called by the
// service's control handler (dispatcher thread). The object lives until the process ends.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Mutex.h"

namespace daemon_service {

constexpr char kServerExecutable[] = "TolvaneServer.exe";
constexpr char kConsoleKey[] = "Console";

class ServerWatcher {
 public:
  // folder: this program's folder with its trailing '/'.
  explicit ServerWatcher(std::string folder) : folder_(std::move(folder)) {}

  // Scans every 3000 ms, starts the server when none runs, and waits 5000 ms more after a start
  // that failed. Never returns.
  [[noreturn]] void Run();

  // Stops the watching for good and ends every process of the server's program (exact path).
  void StopAndKillServer();

  // Whether a process of the server's program runs (path compared ignoring letter case).
  bool ServerRunning() const;

 private:
  // Starts program `name` of this folder in the console session, with the creation flags chosen
  // by Server.ini [Config] `key`; false when it was not started (also after the stop began).
  bool StartServerInConsoleSession(const std::string& name, const std::string& key);
  void KillServer();

  const std::string folder_;
  platform::Mutex lock_;
  bool stopping_ GUARDED_BY(lock_) = false;
};

}  // namespace daemon_service
