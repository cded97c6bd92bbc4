/*
 * Starts Xvfb with -displayfd pointed at a pipe and keeps ":N" once it writes its number and a
 * line end; an empty display means it failed to start or never answered.
 */
#include "updater/window/tests/XvfbDisplay.h"

#include <poll.h>
#include <unistd.h>

#include "platform/Process.h"

namespace updater {

XvfbDisplay::XvfbDisplay(int width, int height) {
  int fds[2];
  if (pipe(fds) != 0)
    return;
  platform::ProcessStartInfo info;
  info.program = "/usr/bin/Xvfb";
  info.arguments = {"-displayfd",
                    "1",
                    "-screen",
                    "0",
                    std::to_string(width) + "x" + std::to_string(height) + "x24",
                    "-nolisten",
                    "tcp"};
  info.stdoutFd = fds[1];
  server_ = platform::Process::Start(info);
  // Closing the write end here lets read see end of file if the server exits without writing.
  close(fds[1]);
  std::string number;
  // The server writes its display number and a line end once it accepts clients.
  while (server_ && number.find('\n') == std::string::npos) {
    pollfd ready{fds[0], POLLIN, 0};
    // Each wait allows up to 15 s.
    if (poll(&ready, 1, 15000) <= 0)
      break;
    char buffer[16];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got <= 0)
      break;
    number.append(buffer, static_cast<size_t>(got));
  }
  close(fds[0]);
  // For example, "99\n" gives ":99".
  if (number.find('\n') != std::string::npos)
    display_ = ":" + number.substr(0, number.find('\n'));
}

XvfbDisplay::~XvfbDisplay() {
  if (server_) {
    // Waits up to 10 s so the server does not outlive the test.
    server_->Terminate(0);
    server_->Wait(10000);
  }
}

}  // namespace updater
