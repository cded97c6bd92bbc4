/*
 * Clamps a client's bitrate request by region, and keeps the last switch under a mutex so that
 * each report can state the previous bitrate and the time since it.
 */
#include "server/core/BitrateLimits.h"

#include "common/Log.h"

namespace Sarvon {
namespace {

constexpr int kOverseasMax = 50000;
constexpr int kOverseasMin = 2000;
constexpr int kDomesticMax = 10000;
// Requests below 1000 kbit/s are raised to the 2 Mbit/s the warning names.
constexpr int kDomesticSmall = 1000;
constexpr int kDomesticFloor = 2000;
constexpr int kNegativeRequest = 2000;

}  // namespace

int LimitBitrate(int region, int kbps) {
  // Overseas, a negative request passes both checks and is returned unchanged.
  if (region == kOverseasRegion) {
    if (kbps > kOverseasMax) {
      WriteLog(kLogYellow, "WARN", "bitrate overseas overload %d, change to max 50Mbps", kbps);
      return kOverseasMax;
    }
    if (kbps >= 0 && kbps < kOverseasMin) {
      WriteLog(kLogYellow, "WARN", "bitrate overseas overload too small %d ,change to 2Mbps. ",
               kbps);
      return kOverseasMin;
    }
    return kbps;
  }
  if (kbps > kDomesticMax) {
    WriteLog(kLogYellow, "WARN", "bitrate overload %d, change to max 10Mbps", kbps);
    return kDomesticMax;
  }
  // Domestic example: 500 becomes 2000, 1500 stays 1500, 12000 becomes 10000, and -5 becomes 2000
  // with no log line.
  if (kbps >= 0 && kbps < kDomesticSmall) {
    WriteLog(kLogYellow, "WARN", "bitrate too small %d ,change to 2Mbps. ", kbps);
    return kDomesticFloor;
  }
  if (kbps < 0)
    return kNegativeRequest;
  return kbps;
}

BitrateSwitchMemory::Switch BitrateSwitchMemory::Record(int newKbps, uint64_t nowMs) {
  platform::MutexLock hold(&lock_);
  if (!started_) {
    started_ = true;
    lastSwitchMs_ = nowMs;
  }
  // The first call starts the clock at now, so it reports 0 minutes and a lastBitrate of 0. For
  // switches at 0 ms and 150000 ms, the second reports 150000 / 60000 = 2 minutes.
  Switch previous{lastBitrate_, static_cast<int>((nowMs - lastSwitchMs_) / 60000)};
  lastBitrate_ = newKbps;
  lastSwitchMs_ = nowMs;
  return previous;
}

}  // namespace Sarvon
