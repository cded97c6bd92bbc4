// A child process started by a test with its standard input and output on pipes: the stand-in
// telemetry service, or a host program that loads the telemetry library. Output lines are
// collected by a reader thread; the process ends when the object goes (input closed, then killed
// if it does not exit).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "telemetry/tests/support/LineLog.h"

namespace telemetry_test {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
  virtual ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const { return pid_ > 0; }
  // Writes one line to the child's standard input.
  void Write(const std::string& line);
  // Closes the child's input and waits for its exit (killed after timeoutMs); the exit status.
  int Finish(int timeoutMs = 5000);
  LineLog& lines() { return lines_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::thread reader_;
  LineLog lines_;
};

// The login secret the tests give both the library and the service (the build has none).
constexpr char kTestSecret[] = "telemetry-test-secret";

// The stand-in telemetry service on an address; port 0 picks a free port. It checks logins
// against kTestSecret unless extra gives "--secret" of its own, and prints session keys whole.
class ServiceProcess : public ChildProcess {
 public:
  ServiceProcess(const std::string& address,
                 uint16_t port,
                 const std::vector<std::string>& extra = {});
  // True once the service listens; port() is its port.
  bool ready() const { return port_ != 0; }
  uint16_t port() const { return port_; }
  // Sends one script line and waits until the service has applied it.
  bool Script(const std::string& line);

 private:
  uint16_t port_ = 0;
};

// The folder of the install layout (TolvaneData.dll, TelemetryService.exe).
std::string InstallFolder();

}  // namespace telemetry_test
