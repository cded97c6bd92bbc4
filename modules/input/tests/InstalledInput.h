// Test helper: an install folder of the test's own holding TolvaneInput.dll with the stand-in
// vhubctl.dll and a PadRelay.dll (the stub, the real one, or none), the input library loaded from
// it through dlopen, and the device library's inspection exports (the same loaded object). Every
// callback is recorded. Without a display the stand-in only records.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/InputModuleApi.h"
#include "outside/vhubctl/VhubctlInspect.h"
#include "platform/Module.h"
#include "tests/support/TempFolder.h"

namespace testing_input {

// Which files go into the install folder: each is a file of the build folder, copied under
// the name the input library looks for (empty: left out).
struct InstallFiles {
  std::string vhubctl;   // default: the stand-in
  std::string padRelay;  // default: the stub
};

std::string BuildBinFile(const std::string& name);  // <build>/bin/<name>
std::string TestBinFile(const std::string& name);   // <build>/tests/<name>
InstallFiles DefaultInstall();

struct Event {
  int code;
  std::string text;
};

class InstalledInput {
 public:
  explicit InstalledInput(const InstallFiles& files = DefaultInstall());

  bool ok() const { return ok_; }
  const std::string& folder() const { return folder_.path(); }

  // InitSarvonInput with the version word, then SetInputObserver with the recording callbacks
  // (withFeedback: OnInputData set).
  void* Init(uint32_t version = 100, bool withFeedback = true);
  InputModuleApi& api() { return api_; }

  std::vector<Event> events();
  std::vector<std::vector<uint8_t>> feedback();
  void ClearRecords();

  // The device library's records.
  std::vector<VhubDeviceInfo> Devices();
  // Reports since `from` (an index of the report list), bytes only, of devices of `kind` (0: all).
  std::vector<std::vector<uint8_t>> Reports(uint64_t from = 0, uint32_t kind = 0);
  // Reports since `from` with the kind of their device.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> KindedReports(uint64_t from);
  // Arrival times (CLOCK_MONOTONIC, ns) of the reports since `from`.
  std::vector<uint64_t> ReportTimes(uint64_t from);
  uint64_t ReportCount() { return reportCount_(); }
  void FailNextCreate(uint32_t kind) { failNext_(kind); }
  // Waits until the reports so far have reached the X desktop (false without one).
  bool WaitReplayed() { return waitReplayed_ != nullptr && waitReplayed_(5000) == 0; }

  // A PadRelay stub control, resolved from the install folder's PadRelay.dll.
  template <typename Function>
  Function PadStub(const char* name) {
    if (!padRelay_.IsLoaded())
      padRelay_ = platform::Module::Load(folder() + "/PadRelay.dll");
    return padRelay_.FindFunction<Function>(name);
  }

 private:
  static void OnEvent(int code, const char* text, void* user);
  static void OnData(const uint8_t* data, int length, void* user);

  testing_support::TempFolder folder_;
  bool ok_ = false;
  platform::Module input_;
  platform::Module vhub_;
  platform::Module padRelay_;
  InputModuleApi api_{};
  InputModuleCallbacks callbacks_{};

  VhubDeviceCountFn deviceCount_ = nullptr;
  VhubDeviceAtFn deviceAt_ = nullptr;
  VhubReportCountFn reportCount_ = nullptr;
  VhubReportAtFn reportAt_ = nullptr;
  VhubFailNextCreateFn failNext_ = nullptr;
  VhubWaitReplayedFn waitReplayed_ = nullptr;

  std::mutex lock_;
  std::vector<Event> events_;
  std::vector<std::vector<uint8_t>> feedback_;
};

}  // namespace testing_input
