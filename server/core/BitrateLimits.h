// The Region limits on a client's bitrate request, and the memory of the last bitrate switch that
// every switch report carries.
#pragma once

#include <cstdint>

#include "platform/Mutex.h"

namespace Sarvon {

// Server.ini [config] Region value of the overseas limits; any other value is domestic.
constexpr int kOverseasRegion = 65;

// The bitrate (kbit/s) a request becomes under the limits of a region. Overseas: at most 50000,
// 0 to 1999 become 2000, a negative request passes. Domestic: at most 10000, 0 to 999 become the
// floor of 2000, a negative request becomes 2000. Each change but the last is logged.
int LimitBitrate(int region, int requestedKbps);

// The process-wide memory of bitrate switches. Any thread.
class BitrateSwitchMemory {
 public:
  struct Switch {
    int lastBitrate;  // kbit/s of the previous switch, 0 before the first
    int minutes;      // whole minutes since the previous switch (0 for the first)
  };

  // Records a switch to newKbps at the tick count now and tells what came before it.
  Switch Record(int newKbps, uint64_t nowMs);

 private:
  platform::Mutex lock_;
  bool started_ GUARDED_BY(lock_) = false;
  int lastBitrate_ GUARDED_BY(lock_) = 0;
  uint64_t lastSwitchMs_ GUARDED_BY(lock_) = 0;
};

}  // namespace Sarvon
