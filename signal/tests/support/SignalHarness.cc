#include "signal/tests/support/SignalHarness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "signal/tests/support/IsolatedRun.h"

namespace signal_test {
namespace {

SignalHarness* Of(void* user) { return static_cast<SignalHarness*>(user); }
std::string Text(const char* text) { return text ? text : "<null>"; }
std::string Num(int value) { return std::to_string(value); }

int OnTurnServers(const char* list, int clientId, void* user) {
  Of(user)->Record({"OnTurnServers", {Text(list)}, clientId, user});
  return 0;
}

int OnHttpHandshake(int version, int bitrate, int fps, int numlock, int capslock, int deviceState,
                    const char* channel, int deviceType, const char* endpointType, int runLevel,
                    const char* appcode, int clientId, void* user) {
  Of(user)->Record({"OnHttpHandshake",
                    {Num(version), Num(bitrate), Num(fps), Num(numlock), Num(capslock),
                     Num(deviceState), Text(channel), Num(deviceType), Text(endpointType),
                     Num(runLevel), Text(appcode)},
                    clientId,
                    user});
  return Of(user)->HandshakeResult();
}

int OnResolutionGet(int* count, int** heights, int** widths, int clientId, void* user) {
  Of(user)->Modes(count, heights, widths);
  Of(user)->Record({"OnResolutionGet", {Num(*count)}, clientId, user});
  return 0;
}

int OnClientResolutionSet(int height, int width, int clientId, void* user) {
  Of(user)->Record({"OnClientResolutionSet", {Num(height), Num(width)}, clientId, user});
  return 0;
}

int OnChangeBitrate(int bitrate, int clientId, void* user) {
  Of(user)->Record({"OnChangeBitrate", {Num(bitrate)}, clientId, user});
  return 0;
}

int OnChangeFps(int fps, int clientId, void* user) {
  Of(user)->Record({"OnChangeFps", {Num(fps)}, clientId, user});
  return 0;
}

int OnRemoteSdp(const char* type, const char* sdp, int clientId, void* user) {
  Of(user)->Record({"OnRemoteSdp", {Text(type), Text(sdp)}, clientId, user});
  return 0;
}

int OnRemoteCandidate(const char* candidate, const char* sdpMid, int sdpMLineIndex, int clientId,
                      void* user) {
  Of(user)->Record(
      {"OnRemoteCandidate", {Text(candidate), Text(sdpMid), Num(sdpMLineIndex)}, clientId, user});
  return 0;
}

void OnConnClose(int clientId, void* user) { Of(user)->Record({"OnConnClose", {}, clientId, user}); }

int OnRuntimeSetQuality(int width, int height, int bitrate, int fps, int clientId, void* user) {
  Of(user)->Record(
      {"OnRuntimeSetQuality", {Num(width), Num(height), Num(bitrate), Num(fps)}, clientId, user});
  return 0;
}

}  // namespace

SignalHarness::SignalHarness() {
  m_table.OnTurnServers = OnTurnServers;
  m_table.OnHttpHandshake = OnHttpHandshake;
  m_table.OnResolutionGet = OnResolutionGet;
  m_table.OnClientResolutionSet = OnClientResolutionSet;
  m_table.OnChangeBitrate = OnChangeBitrate;
  m_table.OnChangeFps = OnChangeFps;
  m_table.OnRemoteSdp = OnRemoteSdp;
  m_table.OnRemoteCandidate = OnRemoteCandidate;
  m_table.OnConnClose = OnConnClose;
  m_table.OnRuntimeSetQuality = OnRuntimeSetQuality;
}

SignalHarness::~SignalHarness() {
  // No callback may reach this object once it is gone: Uninit waits for one in progress.
  if (m_handle && m_uninit) m_uninit(m_handle);
  m_module.KeepLoaded();
}

bool SignalHarness::Load(std::string* error) {
  std::string path = InstallFolder() + "/TolvaneSignalClient.dll";
  m_module = platform::Module::Load(path);
  if (!m_module.IsLoaded()) {
    if (error) *error = "cannot load " + path;
    return false;
  }
  // The library's thread runs until the process ends; like the server, the test program then
  // ends with _exit rather than destroying objects that thread may still use.
  static bool once = [] {
    std::atexit([] {
      std::fflush(stdout);
      std::fflush(stderr);
      _exit(testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
    });
    return true;
  }();
  (void)once;
  m_init = m_module.FindFunction<InitSarvonSignalClientFn>("InitSarvonSignalClient");
  m_uninit = m_module.FindFunction<UninitSarvonSignalClientFn>("UninitSarvonSignalClient");
  if (!m_init || !m_uninit) {
    if (error) *error = "an export is missing";
    return false;
  }
  return true;
}

void* SignalHarness::Init(uint32_t version) {
  m_api = SignalApi{};
  m_api.version = version;
  m_handle = m_init(&m_api);
  return m_handle;
}

void SignalHarness::Uninit() {
  m_uninit(m_handle);
  m_handle = nullptr;
}

void SignalHarness::Register() { m_api.SetCallbacks(&m_table, this); }

void SignalHarness::SetModes(std::vector<std::pair<int, int>> widthHeight) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_widths.clear();
  m_heights.clear();
  for (auto& mode : widthHeight) {
    m_widths.push_back(mode.first);
    m_heights.push_back(mode.second);
  }
}

void SignalHarness::SetHandshakeResult(int result) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_handshakeResult = result;
}

void SignalHarness::SetHook(std::function<void(const Call&)> hook) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_hook = std::move(hook);
}

void SignalHarness::Record(Call call) {
  std::function<void(const Call&)> hook;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_calls.push_back(call);
    hook = m_hook;
    m_changed.notify_all();
  }
  if (hook) hook(call);
}

int SignalHarness::HandshakeResult() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_handshakeResult;
}

void SignalHarness::Modes(int* count, int** heights, int** widths) {
  std::lock_guard<std::mutex> hold(m_lock);
  *count = static_cast<int>(m_widths.size());
  *heights = m_heights.data();
  *widths = m_widths.data();
}

std::vector<SignalHarness::Call> SignalHarness::Calls() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_calls;
}

std::vector<SignalHarness::Call> SignalHarness::CallsNamed(const std::string& name) const {
  std::vector<Call> named;
  for (const Call& call : Calls()) {
    if (call.name == name) named.push_back(call);
  }
  return named;
}

bool SignalHarness::WaitForCalls(const std::string& name, size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> hold(m_lock);
  return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
    size_t n = 0;
    for (const Call& call : m_calls) n += (call.name == name);
    return n >= count;
  });
}

void SignalHarness::ClearCalls() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_calls.clear();
}

}  // namespace signal_test
