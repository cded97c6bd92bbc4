// The tests' build of the server program links this Conductor double in place of the product's
// factory. It reports each call on the console and, from its own thread, posts to the main thread
// the message numbers that the test writes to the program's standard input, one per line: it
// stands where the launcher link posts WM_SERVER_QUIT on the launcher's close request.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "server/SarvonServer/ConductorFactory.h"

namespace Sarvon {
namespace {

void Report(const char* text) {
  std::printf("[double] %s\n", text);
  std::fflush(stdout);
}

class ConductorDouble : public ConductorInterface {
 public:
  explicit ConductorDouble(const ServerConfig& config) : config_(config) {}

  void Start() override {
    Report("start");
    uint32_t mainThread = config_.mainThreadId;
    std::thread([mainThread] {
      char line[64];
      while (std::fgets(line, sizeof line, stdin) != nullptr) {
        uint32_t message = static_cast<uint32_t>(std::strtoul(line, nullptr, 10));
        platform::PostThreadMessage(mainThread, message, 0, 0);
      }
    }).detach();
  }
  void Stop() override { Report("stop"); }
  void DoZMarlPeerAuthed() override { Report("peer authed"); }
  void DoZMarlPeerClosed() override { Report("peer closed"); }

 private:
  ServerConfig config_;
};

}  // namespace

std::unique_ptr<ConductorInterface> CreateConductor(const ServerConfig& config) {
  std::printf("[double] create argc=%d launcher=%" PRIu64 " signal=%u transport=%u\n", config.argc,
              config.launcherWindow, config.signalPort, config.transportPort);
  std::fflush(stdout);
  return std::make_unique<ConductorDouble>(config);
}

}  // namespace Sarvon
