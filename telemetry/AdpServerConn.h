// The report record class of ServerConnectReport ("apd_server_connect_log").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ReportRecords.h"
#include "telemetry/AdpRecord.h"

namespace Sarvon {

class AdpServerConn : public AdpRecord {
 public:
  AdpServerConn();
  // A copy of every field of the record.
  explicit AdpServerConn(const ServerConnectReport& record);

  int32_t skMode = 0;
  std::string skTime;
  std::string clientInTime;
  std::string clientOutTime;
  int32_t outReason = 0;
  int32_t connectionTimes = 0;

 protected:
  std::vector<Field> KindFields() override;
};

}  // namespace Sarvon
