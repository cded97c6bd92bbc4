/*
 * Turns a bitrate switch report into its telemetry record under the log type
 * "apd_bitrate_switch_log". The copied fields are listed in record order for AdpRecord to
 * serialise.
 */
#include "telemetry/AdpVideoBitrate.h"

namespace Sarvon {

AdpVideoBitrate::AdpVideoBitrate()
    : AdpRecord("apd_bitrate_switch_log", nullptr, nullptr, nullptr) {}

AdpVideoBitrate::AdpVideoBitrate(const BitrateSwitchReport& record)
    : AdpRecord("apd_bitrate_switch_log", record.sessionKey, record.innerIp, record.userName) {
  lastBitrate = record.lastBitrate;
  // Only the change time is a text; a null pointer becomes an empty string.
  changeTime = TextOf(record.changeTime);
  minutes = record.minutes;
  newBitrate = record.newBitrate;
  changeReason = record.changeReason;
}

std::vector<AdpRecord::Field> AdpVideoBitrate::KindFields() {
  return {Number("lastBitrate", lastBitrate), Text("changeTime", changeTime),
          Number("minutes", minutes), Number("newBitrate", newBitrate),
          Number("changeReason", changeReason)};
}

}  // namespace Sarvon
