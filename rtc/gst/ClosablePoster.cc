/*
 * Wraps a signalling poster so that each task checks the shared open flag twice: once when it is
 * posted and again when it runs.
 */
#include "rtc/gst/ClosablePoster.h"

namespace rtc {
namespace gst {

ClosablePoster::ClosablePoster(const SignalingPoster& poster)
    : poster_(poster), open_(std::make_shared<std::atomic<bool>>(true)) {}

void ClosablePoster::Post(std::function<void()> task) const {
  if (!*open_)
    return;
  poster_.Post([open = open_, task = std::move(task)] {
    if (*open)
      task();
  });
}

}  // namespace gst
}  // namespace rtc
