// The tests' build of the server program links this Conductor double in place of the server's own
// factory. It reports each call on the console and, from its own thread, posts to the main thread
// the message numbers that the test writes to the program's standard input, one per line: it
// stands where the launcher link posts WM_SERVER_QUIT on the launcher's close request.
// Started as the launcher starts the server (its window handle the only argument), it also runs
// the real launcher link, as the Conductor does: start status 0, and the launcher's session key,
// TURN list and close request reported on the console, the close request ending the loop.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "server/core/SarvonManagement.h"
#include "server/core/ServerConfig.h"
#include "server/program/ConductorFactory.h"

namespace Sarvon {
namespace {

void Report(const char* text) {
  std::printf("[double] %s\n", text);
  std::fflush(stdout);
}

class ConductorDouble : public ConductorInterface, public SarvonManagementObserver {
 public:
  explicit ConductorDouble(const ServerConfig& config) : config_(config) {}
  // The link's threads run until the process ends, so the link outlives this double.
  ~ConductorDouble() override { management_.release(); }

  void Start() override {
    Report("start");
    if (config_.argc == 2 && config_.launcherWindow != 0) {
      management_ = SarvonManagement::Create(static_cast<uint32_t>(config_.launcherWindow));
      management_->SetObserver(this);
      management_->Start();
      management_->SendProcessStartStatus(0);
    }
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
  void DoZMarlPeerAuthed(uint64_t) override { Report("peer authed"); }
  void DoZMarlPeerClosed(uint64_t) override { Report("peer closed"); }

  void OnSessionKey(std::string sk) override { Report(("session key " + sk).c_str()); }
  void OnLauncherTurnServers(std::string list) override { Report(("turns " + list).c_str()); }
  void OnCloseSignal() override {
    Report("close signal");
    platform::PostThreadMessage(config_.mainThreadId, WM_SERVER_QUIT, 0, 0);
  }

 private:
  ServerConfig config_;
  std::unique_ptr<SarvonManagement> management_;
};

}  // namespace

std::unique_ptr<ConductorInterface> CreateConductor(const ServerConfig& config) {
  std::printf("[double] create argc=%d launcher=%" PRIu64 " signal=%u transport=%u\n", config.argc,
              config.launcherWindow, config.signalPort, config.transportPort);
  std::fflush(stdout);
  return std::make_unique<ConductorDouble>(config);
}

}  // namespace Sarvon
