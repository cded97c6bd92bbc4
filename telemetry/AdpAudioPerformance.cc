/*
 * Turns an audio stream report into its telemetry record under the log type
 * "apd_audio_stream_log". The constructor copies the report, and KindFields lists the fields that
 * AdpRecord writes to JSON and reads back from it.
 */
#include "telemetry/AdpAudioPerformance.h"

namespace Sarvon {

AdpAudioPerformance::AdpAudioPerformance()
    : AdpRecord("apd_audio_stream_log", nullptr, nullptr, nullptr) {}

AdpAudioPerformance::AdpAudioPerformance(const AudioStreamReport& record)
    : AdpRecord("apd_audio_stream_log", record.sessionKey, record.innerIp, record.userName) {
  // The times go through TextOf, so a null pointer becomes an empty string; the counters are
  // copied as they are.
  startTime = TextOf(record.startTime);
  endTime = TextOf(record.endTime);
  unorderTimes = record.unorderTimes;
  totalPackets = record.totalPackets;
  totalRecvPackets = record.totalRecvPackets;
  audioLossrate = record.audioLossrate;
  audioKBps = record.audioKBps;
}

std::vector<AdpRecord::Field> AdpAudioPerformance::KindFields() {
  return {Text("startTime", startTime),
          Text("endTime", endTime),
          Number("unorderTimes", unorderTimes),
          Number("totalPackets", totalPackets),
          Number("totalRecvPackets", totalRecvPackets),
          Number("audioLossrate", audioLossrate),
          Number("audioKBps", audioKBps)};
}

}  // namespace Sarvon
