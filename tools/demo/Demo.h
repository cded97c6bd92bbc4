// One whole session of the real server against an Xvfb desktop on this machine, as
// tools/demo.sh runs it: checks the machine (a usable network address, programs, free ports),
// builds with its progress shown, starts the desktop, the sound, the stand-ins and the server in
// a private folder, then drives the session with headless Chromium (or waits for a person's
// browser with --interactive) and prints a status line a second and a summary. Everything it
// starts runs under the Supervisor; a stop signal ends the step under way at once.
//
// Made and run by the main thread, which is the only thread of the program.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tools/demo/AgentEvents.h"
#include "tools/demo/DemoOptions.h"
#include "tools/demo/LineTail.h"
#include "tools/demo/StopSignals.h"
#include "tools/demo/Supervisor.h"

namespace demo {

class Demo {
 public:
  // root: the source tree (tools/, build/ and outside/client are found there).
  Demo(DemoOptions options, std::string root, StopSignals* signals, Supervisor* supervisor);
  ~Demo();
  Demo(const Demo&) = delete;
  Demo& operator=(const Demo&) = delete;

  // The exit code: 0 for a whole session, 1 when something failed (said in one line), or
  // 128 + the signal's number after a stop. The caller stops everything and calls Finish.
  int Run();
  // Keeps the logs in build/demo/logs and removes the private folder; after StopAll.
  void Finish();

 private:
  bool CheckMachine();
  bool Build();
  bool PrepareFolder();
  bool StartDesktop();
  bool StartServer();
  int Interactive();
  int Driven();

  // Waits ms; false when a stop came.
  bool Pause(int ms);
  // Polls until done() holds (true), the time is up or a stop came (false).
  template <typename Done>
  bool WaitUntil(Done done, int timeoutMs);
  // Runs a short command to its end; its exit code, or -1 (stopped, or it did not start).
  int RunToEnd(const std::vector<std::string>& argv, const std::string& log, int timeoutMs);
  pid_t Start(const std::string& name, const std::vector<std::string>& argv, int input = -1);
  void ReadOutputs();
  bool Fail(const std::string& line);
  // Fail, then the first errors and warnings of the server's and the launcher's output.
  bool FailWithLogs(const std::string& line);
  void Say(const std::string& line);
  // "phase <number> of <all>: <what>", the count tools/demo.sh begins.
  void Phase(int number, const std::string& what);
  void Page(const std::string& json);
  std::string ServerExit() const;
  void PrintStatus(double elapsed, bool force);

  DemoOptions options_;
  std::string root_;
  std::string out_;  // build/demo
  std::string run_;  // the private folder
  StopSignals* signals_;
  Supervisor* supervisor_;
  bool failed_ = false;

  std::string display_;
  std::string address_;  // the address the server will offer
  pid_t launcher_ = -1;
  pid_t server_ = -1;
  int agentInput_ = -1;
  int launcherInput_ = -1;
  int telemetryInput_ = -1;
  LineTail agentTail_;
  LineTail launcherTail_;
  AgentEvents agent_;
  std::string serverExit_;  // the launcher's "server exited <code>" line

  // Status figures between two lines.
  double lastStatusAt_ = 0;
  int64_t lastVideoBytes_ = 0;
  PageStats lastStats_;  // the page's figures of the last line
  int64_t lastCpuTicks_ = 0;
  int peakRssKb_ = 0;
};

}  // namespace demo
