// The report record class of VideoStreamReport ("apd_video_stream_log").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ReportRecords.h"
#include "telemetry/AdpRecord.h"

namespace Sarvon {

class AdpVideoPerformance : public AdpRecord {
 public:
  AdpVideoPerformance();
  // A copy of every field of the record.
  explicit AdpVideoPerformance(const VideoStreamReport& record);

  std::string startTime;
  std::string endTime;
  int32_t avgFps = 0;
  int32_t avgLossrate = 0;
  int32_t avgKBps = 0;
  int32_t totalIDRCount = 0;
  int32_t bufferOverflowTimes = 0;
  int32_t avgBitrate = 0;
  int32_t avgEncMs = 0;
  int32_t avgDecMs = 0;
  int32_t totalPacket = 0;
  int32_t totalRecv = 0;

 protected:
  std::vector<Field> KindFields() override;
};

}  // namespace Sarvon
