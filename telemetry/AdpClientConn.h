// The report record class of ClientConnectReport ("apd_client_connect_log").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ReportRecords.h"
#include "telemetry/AdpRecord.h"

namespace Sarvon {

class AdpClientConn : public AdpRecord {
 public:
  AdpClientConn();
  // A copy of every field of the record.
  explicit AdpClientConn(const ClientConnectReport& record);

  std::string startTime;
  std::string endTime;
  int32_t idcMonitorOk = 0;
  int32_t serverMonitorOk = 0;
  int32_t trySignalTimes = 0;
  int32_t signalResult = 0;
  int32_t closeReason = 0;
  int32_t tryConnectionTimes = 0;

 protected:
  std::vector<Field> KindFields() override;
};

}  // namespace Sarvon
