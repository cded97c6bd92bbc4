#include "rtc/gst/SctpStackHold.h"

#include <gst/gst.h>

#include <mutex>

#include "rtc/Logging.h"

namespace rtc {
namespace gst {
namespace {

// webrtcbin 1.22 draws its associations' ids from 0 to 65534, so this one is never asked for.
constexpr unsigned kHeldAssociationId = 65535;

// The decoder that holds the association; set once, never released.
GstElement* g_heldDecoder = nullptr;

}  // namespace

bool SctpStackHold::Take() {
  static std::once_flag once;
  static bool held = false;
  std::call_once(once, [] {
    // An SCTP decoder makes its association on its way to PAUSED and lets it go on its way back;
    // this one is never stopped nor freed. With no ports the association stays new: no socket,
    // no packets.
    GstElement* decoder = gst_element_factory_make("sctpdec", nullptr);
    if (!decoder) {
      RTC_LOG(LS_WARNING) << "no sctpdec: the SCTP stack is not held";
      return;
    }
    gst_object_ref_sink(decoder);
    g_object_set(decoder, "sctp-association-id", kHeldAssociationId, nullptr);
    if (gst_element_set_state(decoder, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
      RTC_LOG(LS_WARNING) << "sctpdec does not start: the SCTP stack is not held";
      gst_element_set_state(decoder, GST_STATE_NULL);
      gst_object_unref(decoder);
      return;
    }
    g_heldDecoder = decoder;
    held = true;
  });
  return held;
}

}  // namespace gst
}  // namespace rtc
