// Feeds arbitrary bytes to the library's receive path as a series of messages (split at the
// byte 0xFF, which the receive path strips anyway). A message "!0", "!1" or "!2" reports that
// ICE state instead, so the fuzzer reaches the states where every message is acted on.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/SignalApi.h"
#include "signal/SarvonSignalControl.h"
#include "signal/SignalLog.h"

namespace {

// Each callback below ignores its arguments, and those with a result return 0, so the library's
// calls out succeed with no side effects.
int Handshake(int,
              int,
              int,
              int,
              int,
              int,
              const char*,
              int,
              const char*,
              int,
              const char*,
              int,
              void*) {
  return 0;
}
// Modes and Heights pair by index, three entries each, matching the count ResolutionGet reports.
int Modes[3] = {1920, 1280, 800};
int Heights[3] = {1080, 720, 600};
// It hands out pointers to file-scope arrays, so they stay valid after the call returns.
int ResolutionGet(int* count, int** heights, int** widths, int, void*) {
  *count = 3;
  *heights = Heights;
  *widths = Modes;
  return 0;
}
int Two(int, int, int, void*) {
  return 0;
}
int One(int, int, void*) {
  return 0;
}
int Text(const char*, int, void*) {
  return 0;
}
int Sdp(const char*, const char*, int, void*) {
  return 0;
}
int Candidate(const char*, const char*, int, int, void*) {
  return 0;
}
void Close(int, void*) {}
int Quality(int, int, int, int, int, void*) {
  return 0;
}

// A fresh control is built for each input, so no state carries over between runs. The 1 ms waits
// keep timers short, and the key maker returns the same string every time.
std::shared_ptr<Sarvon::SarvonSignalControl> MakeControl() {
  Sarvon::SignalLog::Instance().SetPath("/dev/null");
  Sarvon::SignalSettings settings;
  settings.fallbackDelayMs = 1;
  settings.ackWaitMs = 1;
  auto control = std::make_shared<Sarvon::SarvonSignalControl>([](const std::string&) {}, settings);
  control->SetKeyMaker([] { return std::string("00112233445566778899aabbccddeeff"); });
  control->SetServerIniPath("/nonexistent-folder/Server.ini");
  SignalCallbacks table{};
  table.OnTurnServers = Text;
  table.OnHttpHandshake = Handshake;
  table.OnResolutionGet = ResolutionGet;
  table.OnClientResolutionSet = Two;
  table.OnChangeBitrate = One;
  table.OnChangeFps = One;
  table.OnRemoteSdp = Sdp;
  table.OnRemoteCandidate = Candidate;
  table.OnConnClose = Close;
  table.OnRuntimeSetQuality = Quality;
  control->SetCallbacks(&table, nullptr);
  return control;
}

}  // namespace

// For input "a\xFFb", the messages are "a" (start 0, end 1), then "b" (start 2, end 3). After
// that, start becomes 4 and the loop stops.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto control = MakeControl();
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  // The <= means an empty input, or one ending in 0xFF, still sends a final empty message.
  while (start <= input.size()) {
    size_t end = input.find('\xFF', start);
    if (end == std::string::npos)
      end = input.size();
    std::string message = input.substr(start, end - start);
    // Any two-byte message starting with '!' goes to SetIceState with its second byte minus '0'.
    // For example, "!5" passes 5, so values beyond 0 to 2 reach it too.
    if (message.size() == 2 && message[0] == '!') {
      control->SetIceState(message[1] - '0');
    } else {
      control->RecvSdp(message);
    }
    start = end + 1;
  }
  // Shutdown runs before the last reference to control is dropped at return.
  control->Shutdown();
  return 0;
}
