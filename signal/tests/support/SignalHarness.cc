/*
 * Acts as a host of the signal library for tests. Load opens the library and finds its two
 * exports. Init hands it a fresh function block, and Register installs a table of callbacks. Each
 * callback turns its arguments into texts, records a Call in an event log and runs an optional
 * hook. Tests set the answers (modes, handshake result) under a mutex, because the callbacks read
 * them from the library's thread; tests then wait on or inspect the recorded calls. Load comes
 * before Init, and Register calls through the block Init handed over, so it comes after Init.
 */
#include "signal/tests/support/SignalHarness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "tests/support/IsolatedRun.h"

namespace signal_test {
namespace {

// Turns the user pointer that the library passes back into the harness that Register gave it.
SignalHarness* Of(void* user) {
  return static_cast<SignalHarness*>(user);
}
// A null text is recorded as "<null>", so a test can tell a null argument from an empty one.
std::string Text(const char* text) {
  return text ? text : "<null>";
}
std::string Num(int value) {
  return std::to_string(value);
}

// Each callback below records its arguments, the client id and the user pointer, and answers 0
// unless noted otherwise.
int OnTurnServers(const char* list, int clientId, void* user) {
  Of(user)->Record({"OnTurnServers", {Text(list)}, clientId, user});
  return 0;
}

int OnHttpHandshake(int version,
                    int bitrate,
                    int fps,
                    int numlock,
                    int capslock,
                    int deviceState,
                    const char* channel,
                    int deviceType,
                    const char* endpointType,
                    int runLevel,
                    const char* appcode,
                    int clientId,
                    void* user) {
  Of(user)->Record(
      {"OnHttpHandshake",
       {Num(version), Num(bitrate), Num(fps), Num(numlock), Num(capslock), Num(deviceState),
        Text(channel), Num(deviceType), Text(endpointType), Num(runLevel), Text(appcode)},
       clientId,
       user});
  // The handshake answer is whatever SetHandshakeResult last stored, 0 by default.
  return Of(user)->HandshakeResult();
}

int OnResolutionGet(int* count, int** heights, int** widths, int clientId, void* user) {
  Of(user)->Modes(count, heights, widths);
  // The count is recorded after Modes has filled it, so a harness given two modes records "2".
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

int OnRemoteCandidate(const char* candidate,
                      const char* sdpMid,
                      int sdpMLineIndex,
                      int clientId,
                      void* user) {
  Of(user)->Record(
      {"OnRemoteCandidate", {Text(candidate), Text(sdpMid), Num(sdpMLineIndex)}, clientId, user});
  return 0;
}

void OnConnClose(int clientId, void* user) {
  Of(user)->Record({"OnConnClose", {}, clientId, user});
}

int OnRuntimeSetQuality(int width, int height, int bitrate, int fps, int clientId, void* user) {
  Of(user)->Record(
      {"OnRuntimeSetQuality", {Num(width), Num(height), Num(bitrate), Num(fps)}, clientId, user});
  return 0;
}

}  // namespace

SignalHarness::SignalHarness() {
  table_.OnTurnServers = OnTurnServers;
  table_.OnHttpHandshake = OnHttpHandshake;
  table_.OnResolutionGet = OnResolutionGet;
  table_.OnClientResolutionSet = OnClientResolutionSet;
  table_.OnChangeBitrate = OnChangeBitrate;
  table_.OnChangeFps = OnChangeFps;
  table_.OnRemoteSdp = OnRemoteSdp;
  table_.OnRemoteCandidate = OnRemoteCandidate;
  table_.OnConnClose = OnConnClose;
  table_.OnRuntimeSetQuality = OnRuntimeSetQuality;
}

SignalHarness::~SignalHarness() {
  // No callback may reach this object once it is gone: Uninit waits for one in progress.
  if (handle_ && uninit_)
    uninit_(handle_);
  // The library stays loaded after the harness is gone.
  module_.KeepLoaded();
}

bool SignalHarness::Load(std::string* error) {
  // An absolute path under the install folder, not a search by bare name.
  std::string path = testing_support::InstallFolder() + "/TolvaneSignalClient.dll";
  module_ = platform::Module::Load(path);
  if (!module_.IsLoaded()) {
    if (error)
      *error = "cannot load " + path;
    return false;
  }
  // A test that keeps a control to its end leaves the library's thread running; like the
  // server, the test program then ends with _exit rather than destroying objects that thread
  // may still use.
  static bool once = [] {
    // The static initialiser registers this handler once per process, however many harnesses load.
    std::atexit([] {
      std::fflush(stdout);
      std::fflush(stderr);
      // The exit code is 0 only when the whole test program passed, because _exit discards the
      // value main would have returned.
      _exit(testing::UnitTest::GetInstance()->Passed() ? 0 : 1);
    });
    return true;
  }();
  (void)once;
  init_ = module_.FindFunction<InitSarvonSignalClientFn>("InitSarvonSignalClient");
  uninit_ = module_.FindFunction<UninitSarvonSignalClientFn>("UninitSarvonSignalClient");
  // Both exports are required; finding only one of them counts as a failed load.
  if (!init_ || !uninit_) {
    if (error)
      *error = "an export is missing";
    return false;
  }
  return true;
}

void SignalHarness::Unload() {
  // Clearing the exports keeps InitExport and UninitExport from handing out pointers into a closed
  // library.
  init_ = nullptr;
  uninit_ = nullptr;
  module_.Close();
}

void* SignalHarness::Init(uint32_t version) {
  // Each Init starts from a zeroed block with only the version word set, so no slot from an
  // earlier control carries over.
  api_ = SignalApi{};
  api_.version = version;
  handle_ = init_(&api_);
  return handle_;
}

void SignalHarness::Uninit() {
  uninit_(handle_);
  // Clearing the handle keeps the destructor from uninitialising the same control a second time.
  handle_ = nullptr;
}

void SignalHarness::Register() {
  // The harness itself is the user pointer that every callback receives back.
  api_.SetCallbacks(&table_, this);
}

// Splits the (width, height) pairs into two parallel vectors, the layout Modes hands to the
// library; for example, {{1920,1080}} gives widths_ {1920} and heights_ {1080}.
void SignalHarness::SetModes(std::vector<std::pair<int, int>> widthHeight) {
  std::lock_guard<std::mutex> hold(lock_);
  widths_.clear();
  heights_.clear();
  for (auto& mode : widthHeight) {
    widths_.push_back(mode.first);
    heights_.push_back(mode.second);
  }
}

void SignalHarness::SetHandshakeResult(int result) {
  std::lock_guard<std::mutex> hold(lock_);
  handshakeResult_ = result;
}

void SignalHarness::SetHook(std::function<void(const Call&)> hook) {
  std::lock_guard<std::mutex> hold(lock_);
  hook_ = std::move(hook);
}

void SignalHarness::Record(Call call) {
  // The call is logged before the hook runs, so a hook that blocks still leaves the call visible
  // to WaitForCalls.
  calls_.Add(call);
  std::function<void(const Call&)> hook;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The hook is copied out under the lock and run without it, so a hook may call SetHook or the
    // other locked setters without deadlocking.
    hook = hook_;
  }
  if (hook)
    hook(call);
}

int SignalHarness::HandshakeResult() const {
  std::lock_guard<std::mutex> hold(lock_);
  return handshakeResult_;
}

void SignalHarness::Modes(int* count, int** heights, int** widths) {
  std::lock_guard<std::mutex> hold(lock_);
  *count = static_cast<int>(widths_.size());
  *heights = heights_.data();
  *widths = widths_.data();
}

std::vector<SignalHarness::Call> SignalHarness::Calls() const {
  return calls_.Events();
}

std::vector<SignalHarness::Call> SignalHarness::CallsNamed(const std::string& name) const {
  std::vector<Call> named;
  // Filters a snapshot of the log and keeps the recorded order.
  for (const Call& call : Calls()) {
    if (call.name == name)
      named.push_back(call);
  }
  return named;
}

bool SignalHarness::WaitForCalls(const std::string& name, size_t count, int timeoutMs) const {
  // The predicate counts matching names over the whole log, so calls recorded before the wait
  // count too; call ClearCalls first when only new calls matter.
  return calls_.WaitFor(
      [&](const std::vector<Call>& calls) {
        size_t n = 0;
        for (const Call& call : calls)
          n += (call.name == name);
        return n >= count;
      },
      timeoutMs);
}

void SignalHarness::ClearCalls() {
  calls_.Update([](std::vector<Call>& calls) { calls.clear(); });
}

}  // namespace signal_test
