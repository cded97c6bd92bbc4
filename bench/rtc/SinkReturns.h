// When a network sink has handed the last packet of a video access unit to the kernel: a probe
// on the sink's input fires before the sink sends anything (for a packet list, before any of its
// packets), so the push into the sink is followed until it returns, through GStreamer's tracing
// hooks.
#pragma once

#include <cstdint>

typedef struct _GstPad GstPad;

namespace bench {

// onReturn(now, in microseconds of the steady clock) runs on the pushing thread when a push into
// sinkPad that carried the last packet of a video access unit (the marker bit) has returned.
// Call before the pipeline runs data; the watch lasts for the program's life.
void WatchSinkReturns(GstPad* sinkPad, void (*onReturn)(int64_t now));

}  // namespace bench
