/*
 * Reports when a push of a marked video packet into a sink returns. WatchSinkReturns stores the
 * sink's upstream peer with a callback, and on its first call creates a tracer hooked into pad
 * pushes. Pre-push hooks stash the callback in a thread-local slot when a qualifying buffer is
 * pushed. The post-push hook then fires it with NowUs() and clears the slot.
 */
#include "SinkReturns.h"

#include <gst/gst.h>

#include <chrono>
#include <utility>
#include <vector>

#include "ReferencePaths.h"
#include "bench/BenchFigures.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace bench {
namespace {

struct BenchTracer {
  GstTracer parent;
};
struct BenchTracerClass {
  GstTracerClass parent;
};
G_DEFINE_TYPE(BenchTracer, bench_tracer, GST_TYPE_TRACER)
void bench_tracer_class_init(BenchTracerClass*) {}
void bench_tracer_init(BenchTracer*) {}

platform::Mutex g_lock;
// Pads that push into a sink.
std::vector<std::pair<GstPad*, void (*)(int64_t)>> g_watched GUARDED_BY(g_lock);
// Set by a pre hook and consumed by the post hook of the same push on the same thread.
thread_local void (*t_pending)(int64_t) = nullptr;

void (*Watched(GstPad* pad))(int64_t) {
  platform::MutexLock hold(&g_lock);
  for (const auto& watched : g_watched) {
    if (watched.first == pad)
      return watched.second;
  }
  return nullptr;
}

bool IsLast(GstBuffer* buffer) {
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
    return false;
  const uint8_t* p = map.data;
  // Checks the RTP fixed header: version 2 in byte 0's top two bits, kVideoPayload in byte 1's low
  // seven bits, marker in its high bit. Buffers under 12 bytes, or unmappable ones, count as not
  // last.
  const bool last =
      map.size >= 12 && (p[0] >> 6) == 2 && (p[1] & 0x7F) == kVideoPayload && (p[1] & 0x80);
  gst_buffer_unmap(buffer, &map);
  return last;
}

void OnPushPre(GObject*, GstClockTime, GstPad* pad, GstBuffer* buffer) {
  if (auto onReturn = Watched(pad))
    t_pending = IsLast(buffer) ? onReturn : nullptr;
}

void OnPushListPre(GObject*, GstClockTime, GstPad* pad, GstBufferList* list) {
  auto onReturn = Watched(pad);
  if (!onReturn)
    return;
  // A list qualifies if any of its buffers does.
  t_pending = nullptr;
  for (guint i = 0; i < gst_buffer_list_length(list); ++i) {
    if (IsLast(gst_buffer_list_get(list, i)))
      t_pending = onReturn;
  }
}

void OnPushPost(GObject*, GstClockTime, GstPad* pad, GstFlowReturn) {
  if (t_pending && Watched(pad)) {
    t_pending(NowUs());
    t_pending = nullptr;
  }
}

}  // namespace

void WatchSinkReturns(GstPad* sinkPad, void (*onReturn)(int64_t now)) {
  // Created and hooked once, on the first call, and never released.
  static GstTracer* tracer = [] {
    auto* made = GST_TRACER(g_object_new(bench_tracer_get_type(), nullptr));
    gst_tracing_register_hook(made, "pad-push-pre", G_CALLBACK(OnPushPre));
    gst_tracing_register_hook(made, "pad-push-list-pre", G_CALLBACK(OnPushListPre));
    gst_tracing_register_hook(made, "pad-push-post", G_CALLBACK(OnPushPost));
    gst_tracing_register_hook(made, "pad-push-list-post", G_CALLBACK(OnPushPost));
    return made;
  }();
  (void)tracer;
  // The hooks see the pushing pad, so the peer is watched; an unlinked sink pad is ignored.
  GstPad* upstream = gst_pad_get_peer(sinkPad);
  if (!upstream)
    return;
  platform::MutexLock hold(&g_lock);
  g_watched.emplace_back(upstream, onReturn);  // the reference is kept for the program's life
}

}  // namespace bench
