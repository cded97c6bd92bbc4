/*
 * Turns a video stream report into its telemetry record under the log type "apd_video_stream_log".
 * The constructor copies the report, and KindFields lists the fields, two times and ten counters,
 * that AdpRecord writes to JSON and reads back from it.
 */
#include "telemetry/AdpVideoPerformance.h"

namespace Sarvon {

AdpVideoPerformance::AdpVideoPerformance()
    : AdpRecord("apd_video_stream_log", nullptr, nullptr, nullptr) {}

AdpVideoPerformance::AdpVideoPerformance(const VideoStreamReport& record)
    : AdpRecord("apd_video_stream_log", record.sessionKey, record.innerIp, record.userName) {
  // A null time pointer becomes an empty string; the ten counters are copied as they are.
  startTime = TextOf(record.startTime);
  endTime = TextOf(record.endTime);
  avgFps = record.avgFps;
  avgLossrate = record.avgLossrate;
  avgKBps = record.avgKBps;
  totalIDRCount = record.totalIDRCount;
  bufferOverflowTimes = record.bufferOverflowTimes;
  avgBitrate = record.avgBitrate;
  avgEncMs = record.avgEncMs;
  avgDecMs = record.avgDecMs;
  totalPacket = record.totalPacket;
  totalRecv = record.totalRecv;
}

std::vector<AdpRecord::Field> AdpVideoPerformance::KindFields() {
  // This order is the order in which ToJson writes the keys after the common fields.
  return {Text("startTime", startTime),
          Text("endTime", endTime),
          Number("avgFps", avgFps),
          Number("avgLossrate", avgLossrate),
          Number("avgKBps", avgKBps),
          Number("totalIDRCount", totalIDRCount),
          Number("bufferOverflowTimes", bufferOverflowTimes),
          Number("avgBitrate", avgBitrate),
          Number("avgEncMs", avgEncMs),
          Number("avgDecMs", avgDecMs),
          Number("totalPacket", totalPacket),
          Number("totalRecv", totalRecv)};
}

}  // namespace Sarvon
