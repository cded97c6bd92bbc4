/*
 * Builds report objects from raw records by kind, numbers them with per-kind counters and turns
 * their JSON text into the compressed, base64-encoded payload.
 */
#include "telemetry/ReportBuilder.h"

#include <atomic>

#include "common/Base64.h"
#include "common/ReportRecords.h"
#include "telemetry/AdpAudioPerformance.h"
#include "telemetry/AdpClientConn.h"
#include "telemetry/AdpErrorLog.h"
#include "telemetry/AdpServerConn.h"
#include "telemetry/AdpVideoBitrate.h"
#include "telemetry/AdpVideoPerformance.h"
#include "telemetry/ReportCompressor.h"

namespace Sarvon {
namespace {

constexpr int32_t kReportKinds = 6;
// Static storage zero-initializes the counters, so each kind's first id is 0; fetch_add keeps ids
// distinct across threads.
std::atomic<int32_t> g_reportIds[kReportKinds];

template <typename Object, typename Record>
std::unique_ptr<AdpRecord> Copy(const void* record) {
  return std::make_unique<Object>(*static_cast<const Record*>(record));
}

}  // namespace

std::unique_ptr<AdpRecord> MakeReportRecord(const void* record, int32_t kind) {
  if (record == nullptr)
    return nullptr;
  switch (kind) {
    case kReportErrorLog:
      return Copy<AdpErrorLog, ErrorLogReport>(record);
    case kReportServerConnect:
      return Copy<AdpServerConn, ServerConnectReport>(record);
    case kReportVideoStream:
      return Copy<AdpVideoPerformance, VideoStreamReport>(record);
    case kReportBitrateSwitch:
      return Copy<AdpVideoBitrate, BitrateSwitchReport>(record);
    case kReportAudioStream:
      return Copy<AdpAudioPerformance, AudioStreamReport>(record);
    case kReportClientConnect:
      return Copy<AdpClientConn, ClientConnectReport>(record);
    default:
      return nullptr;
  }
}

int32_t NextReportId(int32_t kind) {
  // An out-of-range kind gets 0, the same value as a kind's first id.
  if (kind < 0 || kind >= kReportKinds)
    return 0;
  return g_reportIds[kind].fetch_add(1);
}

std::string ReportText(const AdpRecord& object) {
  return "[" + object.ToString() + "]";
}

std::string ReportDisplayText(AdpRecord& object) {
  // Keys of 8 characters or fewer are shown whole; a 20-character key shows as its first 8 and
  // "...".
  if (object.sessionKey.size() <= 8)
    return ReportText(object);
  // The session key is a credential: the console shows only its beginning.
  std::string key = std::move(object.sessionKey);
  object.sessionKey = key.substr(0, 8) + "...";
  std::string text = ReportText(object);
  // The full key is moved back, so the report sent carries it; another thread must not read the
  // object during this swap.
  object.sessionKey = std::move(key);
  return text;
}

bool ReportPayload(const std::string& text, std::string* payload) {
  std::string compressed;
  if (!CompressReport(text, &compressed))
    return false;
  *payload = Base64Encode(reinterpret_cast<const uint8_t*>(compressed.data()), compressed.size());
  return true;
}

}  // namespace Sarvon
