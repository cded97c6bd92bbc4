// Arbitrary texts through the JSON record base and a report record class, and back out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "telemetry/AdpServerConn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Sarvon::AdpServerConn record;
  record.FromString(std::string(reinterpret_cast<const char*>(data), size));
  record.ToString();
  return 0;
}
