/*
 * Turns a client connect report into its telemetry record under the log type
 * "apd_client_connect_log". The constructor copies the report, and KindFields lists the fields
 * that AdpRecord writes to JSON and reads back from it.
 */
#include "telemetry/AdpClientConn.h"

namespace Sarvon {

AdpClientConn::AdpClientConn() : AdpRecord("apd_client_connect_log", nullptr, nullptr, nullptr) {}

AdpClientConn::AdpClientConn(const ClientConnectReport& record)
    : AdpRecord("apd_client_connect_log", record.sessionKey, record.innerIp, record.userName) {
  // A null time pointer becomes an empty string; the six counters are copied as they are.
  startTime = TextOf(record.startTime);
  endTime = TextOf(record.endTime);
  idcMonitorOk = record.idcMonitorOk;
  serverMonitorOk = record.serverMonitorOk;
  trySignalTimes = record.trySignalTimes;
  signalResult = record.signalResult;
  closeReason = record.closeReason;
  tryConnectionTimes = record.tryConnectionTimes;
}

std::vector<AdpRecord::Field> AdpClientConn::KindFields() {
  // The keys go out in this order, after the common fields.
  return {Text("startTime", startTime),
          Text("endTime", endTime),
          Number("idcMonitorOk", idcMonitorOk),
          Number("serverMonitorOk", serverMonitorOk),
          Number("trySignalTimes", trySignalTimes),
          Number("signalResult", signalResult),
          Number("closeReason", closeReason),
          Number("tryConnectionTimes", tryConnectionTimes)};
}

}  // namespace Sarvon
