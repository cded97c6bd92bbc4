// A child process started by a test with its standard input and output on pipes
// (tests/support/LineProgram): the stand-in telemetry service, or a host program that loads the
// telemetry library. Its output lines are collected in lines() as they come; the process ends
// when the object goes (input closed, then killed if it does not exit). The test's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "telemetry/tests/support/LineLog.h"
#include "tests/support/LineProgram.h"

namespace telemetry_test {

class ChildProcess {
 public:
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments);
  virtual ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool running() const { return running_; }
  // Writes one line to the child's standard input.
  void Write(const std::string& line) { program_.Command(line); }
  // Closes the child's input and waits for its exit (killed after timeoutMs); its exit code
  // (128 + signal when a signal ended it), with all its output in lines().
  int Finish(int timeoutMs = 5000);
  LineLog& lines() { return lines_; }

 private:
  LineLog lines_;  // before program_, whose reading thread adds to it
  testing_support::LineProgram program_;
  bool running_ = false;
  int exitCode_ = -1;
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
