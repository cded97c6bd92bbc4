// The report record class of ErrorLogReport ("apd_error_log").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/ReportRecords.h"
#include "telemetry/AdpRecord.h"

namespace Sarvon {

class AdpErrorLog : public AdpRecord {
 public:
  AdpErrorLog();
  // A copy of every field of the record.
  explicit AdpErrorLog(const ErrorLogReport& record);

  std::string curtime;
  int32_t modular = 0;
  int32_t errcode = 0;
  int32_t platform = 0;

 protected:
  std::vector<Field> KindFields() override;
};

}  // namespace Sarvon
