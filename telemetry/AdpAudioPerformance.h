// The report record class of AudioStreamReport ("apd_audio_stream_log").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ReportRecords.h"
#include "telemetry/AdpRecord.h"

namespace Sarvon {

class AdpAudioPerformance : public AdpRecord {
 public:
  AdpAudioPerformance();
  // A copy of every field of the record.
  explicit AdpAudioPerformance(const AudioStreamReport& record);

  std::string startTime;
  std::string endTime;
  int32_t unorderTimes = 0;
  int32_t totalPackets = 0;
  int32_t totalRecvPackets = 0;
  int32_t audioLossrate = 0;
  int32_t audioKBps = 0;

 protected:
  std::vector<Field> KindFields() override;
};

}  // namespace Sarvon
