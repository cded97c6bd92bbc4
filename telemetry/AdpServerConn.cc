/*
 * Turns a server connect report into its telemetry record under the log type
 * "apd_server_connect_log". The constructor copies the report, and KindFields lists the fields for
 * AdpRecord's JSON.
 */
#include "telemetry/AdpServerConn.h"

namespace Sarvon {

AdpServerConn::AdpServerConn() : AdpRecord("apd_server_connect_log", nullptr, nullptr, nullptr) {}

AdpServerConn::AdpServerConn(const ServerConnectReport& record)
    : AdpRecord("apd_server_connect_log", record.sessionKey, record.innerIp, record.userName) {
  skMode = record.skMode;
  // The three times go through TextOf, so null becomes an empty string.
  skTime = TextOf(record.skTime);
  clientInTime = TextOf(record.clientInTime);
  clientOutTime = TextOf(record.clientOutTime);
  outReason = record.outReason;
  connectionTimes = record.connectionTimes;
}

std::vector<AdpRecord::Field> AdpServerConn::KindFields() {
  return {Number("skMode", skMode),           Text("skTime", skTime),
          Text("clientInTime", clientInTime), Text("clientOutTime", clientOutTime),
          Number("outReason", outReason),     Number("connectionTimes", connectionTimes)};
}

}  // namespace Sarvon
