// The report record class of BitrateSwitchReport ("apd_bitrate_switch_log").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ReportRecords.h"
#include "telemetry/AdpRecord.h"

namespace Sarvon {

class AdpVideoBitrate : public AdpRecord {
 public:
  AdpVideoBitrate();
  // A copy of every field of the record.
  explicit AdpVideoBitrate(const BitrateSwitchReport& record);

  int32_t lastBitrate = 0;
  std::string changeTime;
  int32_t minutes = 0;
  int32_t newBitrate = 0;
  int32_t changeReason = 0;

 protected:
  std::vector<Field> KindFields() override;
};

}  // namespace Sarvon
