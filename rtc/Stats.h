// Statistics reports, in libwebrtc's shape. The report carries webrtcbin's statistics as JSON.
#pragma once

#include <string>

#include "rtc/ScopedRefptr.h"

namespace webrtc {

class RTCStatsReport : public rtc::RefCountInterface {
 public:
  explicit RTCStatsReport(std::string json) : json_(std::move(json)) {}
  std::string ToJson() const { return json_; }

 private:
  std::string json_;
};

class RTCStatsCollectorCallback : public rtc::RefCountInterface {
 public:
  virtual void OnStatsDelivered(const rtc::scoped_refptr<const RTCStatsReport>& report) = 0;

 protected:
  ~RTCStatsCollectorCallback() override = default;
};

}  // namespace webrtc
