/*
 * Builds a private install folder for the input library, copies the library and the chosen back
 * ends into it, loads the library from that copy and, when the device library is the build's own,
 * resolves its inspection exports. The constructor sets ok_ only at its end, so any failed copy,
 * load or required lookup leaves ok() false. Init hands the library the api_ block and registers
 * the static OnEvent and OnData callbacks with this object as the user pointer. Those callbacks
 * append under lock_, and events(), feedback() and ClearRecords() read or reset the same records
 * under that lock. The device inspectors call their resolved pointers without a null check, so
 * they need the build's own device library.
 */
#include "modules/input/tests/InstalledInput.h"

#include <fstream>

namespace testing_input {
namespace {

// The source is opened and checked after the copy, so a source that cannot be opened yields false;
// the destination file is still created, because the ofstream opens it first.
bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary);
  out << in.rdbuf();
  return in.good() && out.good();
}

}  // namespace

std::string BuildBinFile(const std::string& name) {
  // TOLVANE_BIN_DIR is a string literal joined with "/" at compile time, so
  // BuildBinFile("vhubctl.dll") gives <bin dir>/vhubctl.dll.
  return TOLVANE_BIN_DIR "/" + name;
}
std::string TestBinFile(const std::string& name) {
  return TOLVANE_TEST_BIN_DIR "/" + name;
}

InstallFiles DefaultInstall() {
  return InstallFiles{BuildBinFile("vhubctl.dll"), TestBinFile("StubPadRelay.dll")};
}

InstalledInput::InstalledInput(const InstallFiles& files) : folder_("tolvane-input-") {
  if (!folder_.ok())
    return;
  // The input library always goes in; each back end is copied only when its source path is
  // non-empty, and the pad file is always renamed PadRelay.dll whatever its source name.
  if (!CopyFile(BuildBinFile("TolvaneInput.dll"), folder() + "/TolvaneInput.dll"))
    return;
  if (!files.vhubctl.empty() && !CopyFile(files.vhubctl, folder() + "/vhubctl.dll"))
    return;
  if (!files.padRelay.empty() && !CopyFile(files.padRelay, folder() + "/PadRelay.dll"))
    return;
  // The library is loaded from the folder copy, beside the back ends placed there.
  input_ = platform::Module::Load(folder() + "/TolvaneInput.dll");
  if (!input_.IsLoaded())
    return;
  // Only the build's own device library is inspected; any other file, or none, leaves every
  // pointer null and still counts as ok. vhubctl_wait_replayed is not required, because
  // WaitReplayed checks it for null, while the other five are.
  if (files.vhubctl == BuildBinFile("vhubctl.dll")) {
    vhub_ = platform::Module::Load(folder() + "/vhubctl.dll");
    deviceCount_ = vhub_.FindFunction<VhubDeviceCountFn>("vhubctl_device_count");
    deviceAt_ = vhub_.FindFunction<VhubDeviceAtFn>("vhubctl_device_at");
    reportCount_ = vhub_.FindFunction<VhubReportCountFn>("vhubctl_report_count");
    reportAt_ = vhub_.FindFunction<VhubReportAtFn>("vhubctl_report_at");
    failNext_ = vhub_.FindFunction<VhubFailNextCreateFn>("vhubctl_fail_next_create");
    waitReplayed_ = vhub_.FindFunction<VhubWaitReplayedFn>("vhubctl_wait_replayed");
    if (!deviceCount_ || !deviceAt_ || !reportCount_ || !reportAt_ || !failNext_)
      return;
  }
  ok_ = true;
}

// Returns null when the library lacks InitSarvonInput or its init returns null; in both cases no
// observer is set, so nothing is ever recorded.
void* InstalledInput::Init(uint32_t version, bool withFeedback) {
  auto init = input_.FindFunction<InitSarvonInputFn>("InitSarvonInput");
  if (init == nullptr)
    return nullptr;
  // The version is written into api_ before the call, because init receives the same block it
  // fills with the entry points used afterwards.
  api_.version = version;
  void* handle = init(&api_);
  if (handle == nullptr)
    return nullptr;
  // callbacks_ and this are both passed by address, so the observer stays valid only as long as
  // this object does; without feedback OnInputData is null and feedback() stays empty.
  callbacks_.OnInputEvent = &OnEvent;
  callbacks_.OnInputData = withFeedback ? &OnData : nullptr;
  api_.SetInputObserver(&callbacks_, this);
  return handle;
}

void InstalledInput::OnEvent(int code, const char* text, void* user) {
  auto* self = static_cast<InstalledInput*>(user);
  std::lock_guard<std::mutex> guard(self->lock_);
  // The text is copied into a std::string at once, so the library's pointer need not outlive the
  // call.
  self->events_.push_back({code, text});
}

void InstalledInput::OnData(const uint8_t* data, int length, void* user) {
  auto* self = static_cast<InstalledInput*>(user);
  std::lock_guard<std::mutex> guard(self->lock_);
  self->feedback_.emplace_back(data, data + length);
}

std::vector<Event> InstalledInput::events() {
  std::lock_guard<std::mutex> guard(lock_);
  // Returns a copy, so a caller can inspect it while callbacks keep appending.
  return events_;
}

std::vector<std::vector<uint8_t>> InstalledInput::feedback() {
  std::lock_guard<std::mutex> guard(lock_);
  return feedback_;
}

void InstalledInput::ClearRecords() {
  std::lock_guard<std::mutex> guard(lock_);
  events_.clear();
  feedback_.clear();
}

std::vector<VhubDeviceInfo> InstalledInput::Devices() {
  // The count is read once and each entry is then filled by index; deviceAt_'s result is ignored,
  // so an entry it does not fill stays value-initialised.
  std::vector<VhubDeviceInfo> devices(static_cast<size_t>(deviceCount_()));
  for (size_t i = 0; i < devices.size(); ++i)
    deviceAt_(static_cast<int>(i), &devices[i]);
  return devices;
}

std::vector<std::pair<uint32_t, std::vector<uint8_t>>> InstalledInput::KindedReports(
    uint64_t from) {
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> reports;
  // The count is read once at the start; an index the library rejects with a non-zero result is
  // skipped, so the result can be shorter than count - from. For example, count 5 and from 3 visit
  // indexes 3 and 4, and a from past the count gives an empty vector.
  const uint64_t count = reportCount_();
  for (uint64_t i = from; i < count; ++i) {
    VhubReportInfo info{};
    if (reportAt_(i, &info) != 0)
      continue;
    reports.emplace_back(info.kind, std::vector<uint8_t>(info.bytes, info.bytes + info.length));
  }
  return reports;
}

// Same walk as KindedReports, keeping each accepted report's time_ns instead of its bytes.
std::vector<uint64_t> InstalledInput::ReportTimes(uint64_t from) {
  std::vector<uint64_t> times;
  const uint64_t count = reportCount_();
  for (uint64_t i = from; i < count; ++i) {
    VhubReportInfo info{};
    if (reportAt_(i, &info) == 0)
      times.push_back(info.time_ns);
  }
  return times;
}

std::vector<std::vector<uint8_t>> InstalledInput::Reports(uint64_t from, uint32_t kind) {
  std::vector<std::vector<uint8_t>> reports;
  // The bytes are moved out of the temporary list returned by KindedReports rather than copied.
  for (auto& [reportKind, bytes] : KindedReports(from)) {
    if (kind == 0 || reportKind == kind)
      reports.push_back(std::move(bytes));
  }
  return reports;
}

}  // namespace testing_input
