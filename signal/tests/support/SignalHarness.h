// Loads the real TolvaneSignalClient.dll from the install folder the way the server does
// (absolute path, the two exports by name), fills the function block and registers a callback
// table that records every call.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/SignalApi.h"
#include "platform/Module.h"
#include "tests/support/EventLog.h"

namespace signal_test {

class SignalHarness {
 public:
  // One recorded callback: its name and its arguments before the client id, as texts.
  struct Call {
    std::string name;
    std::vector<std::string> args;
    int clientId;
    void* user;
  };

  SignalHarness();
  ~SignalHarness();  // Uninit if a control is current; the library stays loaded

  bool Load(std::string* error = nullptr);
  // Unloads the library (dlclose), as a host that is done with it may.
  void Unload();
  InitSarvonSignalClientFn InitExport() const { return init_; }
  UninitSarvonSignalClientFn UninitExport() const { return uninit_; }

  // Writes the version word, calls the Init export with the harness's block.
  void* Init(uint32_t version = kSignalApiVersion);
  void Uninit();
  SignalApi& Api() { return api_; }
  void* Handle() const { return handle_; }

  // The recording table (every slot the library may call is filled) and its registration.
  SignalCallbacks& Table() { return table_; }
  void Register();

  // What the recording callbacks answer.
  void SetModes(std::vector<std::pair<int, int>> widthHeight);
  void SetHandshakeResult(int result);
  // Runs inside every recorded callback, after recording (for example to block or re-enter).
  void SetHook(std::function<void(const Call&)> hook);

  std::vector<Call> Calls() const;
  std::vector<Call> CallsNamed(const std::string& name) const;
  // Waits until `count` calls named `name` have been recorded.
  bool WaitForCalls(const std::string& name, size_t count, int timeoutMs) const;
  void ClearCalls();

  // For the callbacks.
  void Record(Call call);
  int HandshakeResult() const;
  void Modes(int* count, int** heights, int** widths);

 private:
  platform::Module module_;
  InitSarvonSignalClientFn init_ = nullptr;
  UninitSarvonSignalClientFn uninit_ = nullptr;
  SignalApi api_{};
  SignalCallbacks table_{};
  void* handle_ = nullptr;

  testing_support::EventLog<Call> calls_;
  mutable std::mutex lock_;  // guards the answers and the hook below
  std::vector<int> widths_;
  std::vector<int> heights_;
  int handshakeResult_ = 0;
  std::function<void(const Call&)> hook_;
};

}  // namespace signal_test
