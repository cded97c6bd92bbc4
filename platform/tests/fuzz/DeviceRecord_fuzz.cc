// The device stand-in's files: any text is refused or gives a record that is written back to
// the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/DeviceList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  platform::DeviceRecord record;
  if (!platform::DeviceList::ParseRecord(text, &record))
    return 0;
  platform::DeviceRecord again;
  const std::string formatted = platform::DeviceList::FormatRecord(record);
  if (!platform::DeviceList::ParseRecord(formatted, &again) ||
      platform::DeviceList::FormatRecord(again) != formatted)
    std::abort();
  return 0;
}
