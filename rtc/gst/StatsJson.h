// webrtcbin's statistics (the structure its get-stats promise replies with) as the JSON text of
// RTCStatsReport::ToJson: structures become objects, numbers and booleans stay bare, everything
// else becomes a string (quotes and backslashes escaped, control characters dropped).
#pragma once

#include <string>

typedef struct _GstStructure GstStructure;

namespace rtc {
namespace gst {

class StatsJson {
 public:
  // "{}" for a null report. Any thread.
  static std::string FromStructure(const GstStructure* report);
};

}  // namespace gst
}  // namespace rtc
