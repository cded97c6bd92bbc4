// Turns a report record of a kind into its record object and its payload: "[" + the object's
// JSON + "]", bzip2-compressed and base64-encoded. Also the six per-kind id counters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "telemetry/AdpRecord.h"

namespace Sarvon {

// A copy of the record as the record object of its kind; null for an unknown kind.
std::unique_ptr<AdpRecord> MakeReportRecord(const void* record, int32_t kind);

// The kind's next id (0, 1, 2, ... over the life of the process). kind must be 0 to 5.
int32_t NextReportId(int32_t kind);

// "[" + the object's JSON + "]".
std::string ReportText(const AdpRecord& object);

// The same text with the session key cut to its first 8 characters and "...", for the
// console line (the object is left as it was).
std::string ReportDisplayText(AdpRecord& object);

// The report payload of a text: bzip2 and then base64. False when compression failed.
bool ReportPayload(const std::string& text, std::string* payload);

}  // namespace Sarvon
