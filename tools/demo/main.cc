// The demo's program, run by tools/demo.sh (which installs what the build needs and builds this
// program first). See Demo.h for what it does.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/demo/Demo.h"
#include "tools/demo/DemoOptions.h"
#include "tools/demo/ServerIniCheck.h"
#include "tools/demo/StopSignals.h"
#include "tools/demo/Supervisor.h"

int main(int argc, char** argv) {
  // First, before any child exists: a stop from now on waits for the main loop.
  demo::StopSignals signals;
  if (!signals.ok()) {
    std::perror("demo: cannot watch for stop signals");
    return 1;
  }
  std::vector<std::string> arguments(argv + 1, argv + argc);
  demo::DemoOptions options;
  std::string error;
  if (!demo::ParseDemoOptions(arguments, &options, &error)) {
    std::fprintf(stderr, "demo: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(demo::DemoUsage().c_str(), stdout);
    return 0;
  }
  // Read before anything starts, and named whole: the demo works in other folders later.
  if (!options.serverIni.empty()) {
    std::error_code whole;
    options.serverIni = std::filesystem::absolute(options.serverIni, whole).string();
    const bool folder = std::filesystem::is_directory(options.serverIni, whole);
    if (folder || access(options.serverIni.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "demo: --server-ini %s: cannot read it (%s)\n",
                   options.serverIni.c_str(), folder ? "a folder" : std::strerror(errno));
      return 2;
    }
    const std::string problem = demo::ServerIniProblem(options.serverIni);
    if (!problem.empty()) {
      std::fprintf(stderr, "demo: --server-ini %s: %s\n", options.serverIni.c_str(),
                   problem.c_str());
      return 2;
    }
  }
  demo::Supervisor supervisor(signals.set());
  demo::Demo session(options, TOLVANE_SOURCE_DIR, &signals, &supervisor);
  const int code = session.Run();
  if (signals.received() != 0) {
    std::printf("\ndemo: stopping (SIG%s): ending everything it started\n",
                sigabbrev_np(signals.received()));
    std::fflush(stdout);
  }
  supervisor.StopAll(3000);
  session.Finish();
  if (signals.received() != 0)
    std::printf("demo: stopped; nothing it started is left\n");
  return code;
}
