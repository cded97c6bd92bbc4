// The exports of TolvaneData.dll: InitSarvonData, UninitSarvonData and SendErrMsg. Behind them
// one LogHelper per process, held by shared ownership, so a SendErrMsg racing UninitSarvonData
// on another thread never touches a destroyed session.
#include <memory>
#include <string>
#include <vector>

#include "common/Export.h"
#include "common/LocalAddress.h"
#include "common/ReportRecords.h"
#include "common/Utility.h"
#include "platform/IniFile.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"
#include "telemetry/LogHelper.h"
#include "telemetry/TelemetrySettings.h"

namespace {

platform::Mutex g_helperMutex;
// InitSarvonData and UninitSarvonData, one at a time.
platform::Mutex g_lifecycleMutex ACQUIRED_BEFORE(g_helperMutex);
std::shared_ptr<Sarvon::LogHelper> g_helper GUARDED_BY(g_helperMutex);

std::shared_ptr<Sarvon::LogHelper> CurrentHelper() EXCLUDES(g_helperMutex) {
  platform::MutexLock lock(&g_helperMutex);
  return g_helper;
}

// The LAN address by the server's rule; empty when the machine has none (no line printed).
std::string LanAddress() {
  std::vector<uint32_t> addresses;
  Sarvon::GetLocalIPv4List(&addresses);
  std::string address;
  std::string kind;
  if (Sarvon::ChooseLocalAddress(addresses, &address, &kind) != 0)
    address.clear();
  return address;
}

}  // namespace

TOLVANE_EXPORT bool InitSarvonData() {
  platform::MutexLock lifecycle(&g_lifecycleMutex);
  const std::string iniPath = Sarvon::GetModuleDirA() + "Server.ini";
  std::shared_ptr<Sarvon::LogHelper> helper = CurrentHelper();
  if (!helper) {
    helper = std::make_shared<Sarvon::LogHelper>(Sarvon::TelemetrySettingsFromIni(iniPath));
    platform::MutexLock lock(&g_helperMutex);
    g_helper = helper;
  }
  std::string lanIp = LanAddress();
  platform::IniFile ini(iniPath);
  int32_t version = ini.ReadInt("Config", "OmrixVersion", Sarvon::kDefaultVersion);
  int32_t region = ini.ReadInt("Config", "OmrixRegion", Sarvon::kHomeRegion);
  return helper->Login(lanIp, region, version);
}

TOLVANE_EXPORT void UninitSarvonData() {
  platform::MutexLock lifecycle(&g_lifecycleMutex);
  std::shared_ptr<Sarvon::LogHelper> helper;
  {
    platform::MutexLock lock(&g_helperMutex);
    helper.swap(g_helper);  // later SendErrMsg calls find no helper
  }
  if (!helper)
    return;
  // Ends the session and joins every thread of the helper; a SendErrMsg still holding it can no
  // longer start a report, and the last holder frees it.
  helper->Stop();
}

TOLVANE_EXPORT bool SendErrMsg(const void* record, int32_t kind) {
  if (record == nullptr)
    return false;
  std::shared_ptr<Sarvon::LogHelper> helper = CurrentHelper();
  if (!helper)
    return false;
  helper->BuildAndSendReport(record, kind);
  return true;
}
