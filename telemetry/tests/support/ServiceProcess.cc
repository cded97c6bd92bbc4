/*
 * Runs a program through LineProgram and feeds each of its output lines into a LineLog. Finish
 * closes the child's input, waits for its exit, kills it on timeout, then lets the reader drain
 * the remaining output. ServiceProcess builds the service's command line and, after start, waits
 * for its listening line to learn the port. Script writes a line and waits for the service's echo
 * of it.
 */
#include "telemetry/tests/support/ServiceProcess.h"

#include <algorithm>
#include <cstdlib>

namespace telemetry_test {

std::string InstallFolder() {
  return TOLVANE_INSTALL_DIR;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments) {
  testing_support::LineProgram::Launch launch;
  // The callback uses lines_ from the reading thread, which is why lines_ is declared before
  // program_.
  launch.onLine = [this](const std::string& line) { lines_.Add(line); };
  running_ = program_.Start(program, arguments, launch);
}

ChildProcess::~ChildProcess() {
  Finish();
}

int ChildProcess::Finish(int timeoutMs) {
  // A second call, as from the destructor after an explicit Finish, returns the stored exit code.
  if (!running_)
    return exitCode_;
  program_.CloseInput();
  exitCode_ = program_.WaitExit(timeoutMs);
  if (exitCode_ == -1000) {
    program_.Kill();
    exitCode_ = program_.WaitExit(10000);
  }
  program_.Stop();  // the rest of the output read
  running_ = false;
  return exitCode_;
}

ServiceProcess::ServiceProcess(const std::string& address,
                               uint16_t port,
                               const std::vector<std::string>& extra)
    : ChildProcess(InstallFolder() + "/TelemetryService.exe", [&] {
        // Whole keys: the tests follow a report's key from the library to the service.
        std::vector<std::string> arguments = {"--address", address, "--port", std::to_string(port),
                                              "--full-keys"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        // Only an argument that is exactly "--secret" counts, so "--secret=x" would still get the
        // test secret added.
        if (std::find(extra.begin(), extra.end(), "--secret") == extra.end()) {
          arguments.insert(arguments.end(), {"--secret", kTestSecret});
        }
        return arguments;
      }()) {
  LineLog::Line line;
  if (lines().WaitFor("listening ", 5000, &line)) {
    port_ = static_cast<uint16_t>(std::atoi(line.text.substr(line.text.rfind(' ') + 1).c_str()));
  }
}

bool ServiceProcess::Script(const std::string& line) {
  size_t before = lines().size();
  Write(line);
  // Starting at the count taken before the write keeps an "ok" line from an earlier identical
  // script line from matching.
  size_t cursor = before;
  return lines().WaitFor("ok " + line, 5000, &cursor);
}

}  // namespace telemetry_test
