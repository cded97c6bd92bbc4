/*
 * Turns an error log report into its telemetry record under the log type "apd_error_log".
 * KindFields gives the time text and three numbers for AdpRecord's JSON.
 */
#include "telemetry/AdpErrorLog.h"

namespace Sarvon {

AdpErrorLog::AdpErrorLog() : AdpRecord("apd_error_log", nullptr, nullptr, nullptr) {}

AdpErrorLog::AdpErrorLog(const ErrorLogReport& record)
    : AdpRecord("apd_error_log", record.sessionKey, record.innerIp, record.userName) {
  curtime = TextOf(record.curtime);
  modular = record.modular;
  errcode = record.errcode;
  platform = record.platform;
}

std::vector<AdpRecord::Field> AdpErrorLog::KindFields() {
  return {Text("curtime", curtime), Number("modular", modular), Number("errcode", errcode),
          Number("platform", platform)};
}

}  // namespace Sarvon
