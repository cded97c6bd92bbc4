// TelemetryService.exe --secret <text> [--address <ipv4>] [--port <n>] [--record <file>]
// The stand-in of the telemetry service (see TelemetryService.h). The login secret has no
// built-in value: whoever starts the service gives it, as the library's Server.ini does.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/telemetry-service/TelemetryService.h"

int main(int argc, char** argv) {
  omrix::ServiceOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string name = argv[i];
    std::string value = argv[i + 1];
    if (name == "--address") {
      options.address = value;
    } else if (name == "--port") {
      options.port = static_cast<uint16_t>(std::atoi(value.c_str()));
    } else if (name == "--secret") {
      options.secret = value;
    } else if (name == "--record") {
      options.recordPath = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", name.c_str());
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "option %s needs a value\n", argv[argc - 1]);
    return 2;
  }
  if (options.secret.empty()) {
    std::fprintf(stderr, "--secret <text> is needed: the login secret has no default\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  omrix::TelemetryService service(options);
  return service.Run();
}
