/*
 * Implements the loopback device on PulseAudio's threaded mainloop: CreateEnumerator makes the
 * mainloop and context, and the later opening steps connect, find the default sink and its monitor
 * source, check that source exists and create a corked record stream on it. Each step that talks
 * to the server takes the mainloop lock and waits on the mainloop's condition, which the state and
 * info callbacks signal, so the steps depend on one another's results and must run in the declared
 * order. Reading uses pa_stream_peek and pa_stream_drop; peeked_ records a fragment that still has
 * to be dropped, also at Release.
 */
#include "modules/audio/PulseLoopbackDevice.h"

#include <pulse/pulseaudio.h>

namespace zq {

namespace {

// Runs under the mainloop lock: waits until an operation is done, then drops it.
bool Finish(pa_threaded_mainloop* loop, pa_operation* op) {
  if (op == nullptr)
    return false;
  // pa_threaded_mainloop_wait releases the lock while waiting, letting the mainloop thread run the
  // callback that signals.
  while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
    pa_threaded_mainloop_wait(loop);
  const bool done = pa_operation_get_state(op) == PA_OPERATION_DONE;
  pa_operation_unref(op);
  return done;
}

void Signal(pa_threaded_mainloop* loop) {
  pa_threaded_mainloop_signal(loop, 0);
}

struct Lookup {
  explicit Lookup(pa_threaded_mainloop* l) : loop(l) {}
  pa_threaded_mainloop* loop;
  std::string name;
  bool found = false;
};

class MainloopLock {
 public:
  explicit MainloopLock(pa_threaded_mainloop* loop) : loop_(loop) {
    pa_threaded_mainloop_lock(loop_);
  }
  ~MainloopLock() { pa_threaded_mainloop_unlock(loop_); }

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace

PulseLoopbackDevice::~PulseLoopbackDevice() {
  Release();
}

bool PulseLoopbackDevice::CreateEnumerator() {
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr)
    return false;
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "TolvaneAudio");
  if (context_ == nullptr)
    return false;
  // The context state callback signals the mainloop, so GetDefaultEndpoint's wait loop wakes on
  // each state change.
  pa_context_set_state_callback(
      context_, [](pa_context*, void* loop) { Signal(static_cast<pa_threaded_mainloop*>(loop)); },
      loop_);
  return pa_threaded_mainloop_start(loop_) == 0;
}

bool PulseLoopbackDevice::GetDefaultEndpoint() {
  MainloopLock lock(loop_);
  // The product never starts a sound server of its own.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return false;
  for (;;) {
    // Connecting walks through the context states until READY, failing on any terminal state.
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY)
      break;
    if (!PA_CONTEXT_IS_GOOD(state))
      return false;
    pa_threaded_mainloop_wait(loop_);
  }
  Lookup server(loop_);
  auto onServer = [](pa_context*, const pa_server_info* info, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    // The callback signals even when no default sink is named, so Finish returns with found still
    // false.
    if (info != nullptr && info->default_sink_name != nullptr) {
      lookup->name = info->default_sink_name;
      lookup->found = true;
    }
    Signal(lookup->loop);
  };
  if (!Finish(loop_, pa_context_get_server_info(context_, onServer, &server)) || !server.found)
    return false;
  sinkName_ = server.name;
  return true;
}

bool PulseLoopbackDevice::Activate() {
  MainloopLock lock(loop_);
  Lookup sink(loop_);
  // The list callback runs once per match and then with eol set; only the final call signals,
  // after the name is stored.
  auto onSink = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr) {
      lookup->name = info->monitor_source_name;
      lookup->found = true;
    }
    if (eol != 0)
      Signal(lookup->loop);
  };
  if (!Finish(loop_,
              pa_context_get_sink_info_by_name(context_, sinkName_.c_str(), onSink, &sink)) ||
      !sink.found)
    return false;
  monitorName_ = sink.name;
  return true;
}

bool PulseLoopbackDevice::GetDevicePeriod() {
  // The monitor source must exist; its latency is not used.
  MainloopLock lock(loop_);
  Lookup source(loop_);
  auto onSource = [](pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* lookup = static_cast<Lookup*>(data);
    if (eol == 0 && info != nullptr)
      lookup->found = true;
    if (eol != 0)
      Signal(lookup->loop);
  };
  return Finish(loop_, pa_context_get_source_info_by_name(context_, monitorName_.c_str(), onSource,
                                                          &source)) &&
         source.found;
}

bool PulseLoopbackDevice::GetMixFormat(const FormatWish& wish, WaveFormat* format) {
  pa_sample_spec sampleSpec;
  sampleSpec.format = PA_SAMPLE_FLOAT32LE;
  // A zero rate or channel count, from an empty or out-of-range wish, makes the spec invalid and
  // fails this step.
  sampleSpec.rate = wish.sampleRate > 0 ? static_cast<uint32_t>(wish.sampleRate) : 0;
  sampleSpec.channels =
      wish.channels > 0 && wish.channels <= static_cast<int>(PA_CHANNELS_MAX) ? wish.channels : 0;
  if (!pa_sample_spec_valid(&sampleSpec))
    return false;
  *format = WaveFormat::Float(wish.sampleRate, wish.channels, true);
  return true;
}

bool PulseLoopbackDevice::Initialize(const WaveFormat& format) {
  pa_sample_spec sampleSpec;
  // Only 32-bit float maps to float; other formats map by width to unsigned 8-bit or signed
  // little-endian integers, and any other width fails.
  if (format.type == WaveFormat::SampleType::kFloat && format.bitsPerSample == 32) {
    sampleSpec.format = PA_SAMPLE_FLOAT32LE;
  } else {
    switch (format.bitsPerSample) {
      case 8:
        sampleSpec.format = PA_SAMPLE_U8;
        break;
      case 16:
        sampleSpec.format = PA_SAMPLE_S16LE;
        break;
      case 24:
        sampleSpec.format = PA_SAMPLE_S24LE;
        break;
      case 32:
        sampleSpec.format = PA_SAMPLE_S32LE;
        break;
      default:
        return false;
    }
  }
  sampleSpec.rate = static_cast<uint32_t>(format.sampleRate);
  sampleSpec.channels = static_cast<uint8_t>(format.channels);
  if (!pa_sample_spec_valid(&sampleSpec))
    return false;
  // blockAlign_ converts byte counts into sample frames when reading.
  blockAlign_ = format.blockAlign;
  MainloopLock lock(loop_);
  stream_ = pa_stream_new(context_, "loopback", &sampleSpec, nullptr);
  if (stream_ == nullptr)
    return false;
  pa_stream_set_state_callback(
      stream_, [](pa_stream*, void* loop) { Signal(static_cast<pa_threaded_mainloop*>(loop)); },
      loop_);
  // A one-second buffer, read in fragments of about 10 ms; the stream starts stopped.
  pa_buffer_attr attr;
  // For 384000 bytes per second (48000 Hz stereo float32), maxlength is 384000 and fragsize 3840.
  attr.maxlength = static_cast<uint32_t>(format.avgBytesPerSec);
  attr.fragsize = static_cast<uint32_t>(format.avgBytesPerSec / 100);
  // The value (uint32_t)-1 leaves these playback-only fields to the server.
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
  // The connection completes asynchronously; GetService waits for the stream to become ready.
  return pa_stream_connect_record(stream_, monitorName_.c_str(), &attr, flags) == 0;
}

bool PulseLoopbackDevice::GetService() {
  MainloopLock lock(loop_);
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY)
      return true;
    if (!PA_STREAM_IS_GOOD(state))
      return false;
    pa_threaded_mainloop_wait(loop_);
  }
}

void PulseLoopbackDevice::Release() {
  // The mainloop thread is stopped first, so no callback runs while the stream and context are
  // torn down.
  if (loop_ != nullptr)
    pa_threaded_mainloop_stop(loop_);
  if (stream_ != nullptr) {
    if (peeked_)
      pa_stream_drop(stream_);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  if (context_ != nullptr) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_ != nullptr)
    pa_threaded_mainloop_free(loop_);
  // All handles are cleared so that a repeated Release, as from the destructor, does nothing, and
  // CreateEnumerator can start over.
  stream_ = nullptr;
  context_ = nullptr;
  loop_ = nullptr;
  peeked_ = false;
}

bool PulseLoopbackDevice::Cork(bool cork) {
  if (stream_ == nullptr)
    return false;
  MainloopLock lock(loop_);
  auto onDone = [](pa_stream*, int, void* loop) {
    Signal(static_cast<pa_threaded_mainloop*>(loop));
  };
  // Finish waits for the server's confirmation and reports whether the cork operation completed.
  return Finish(loop_, pa_stream_cork(stream_, cork ? 1 : 0, onDone, loop_));
}

bool PulseLoopbackDevice::Start() {
  return Cork(false);
}

bool PulseLoopbackDevice::Stop() {
  return Cork(true);
}

bool PulseLoopbackDevice::GetNextPacketSize(uint32_t* frames) {
  if (stream_ == nullptr || blockAlign_ <= 0)
    return false;
  MainloopLock lock(loop_);
  const size_t readable = pa_stream_readable_size(stream_);
  // pa_stream_readable_size returns (size_t)-1 on error.
  if (readable == static_cast<size_t>(-1))
    return false;
  *frames = static_cast<uint32_t>(readable / static_cast<size_t>(blockAlign_));
  return true;
}

bool PulseLoopbackDevice::GetBuffer(const uint8_t** data, uint32_t* frames, uint32_t* flags) {
  if (stream_ == nullptr)
    return false;
  MainloopLock lock(loop_);
  const void* bytes = nullptr;
  size_t length = 0;
  if (pa_stream_peek(stream_, &bytes, &length) < 0)
    return false;
  // An empty buffer peeks as zero length with nothing to drop; a hole has a length and must be
  // dropped like data.
  peeked_ = length > 0;
  *frames = static_cast<uint32_t>(length / static_cast<size_t>(blockAlign_));
  // A hole in the stream reads as silence.
  *flags = bytes == nullptr ? kSilent : 0;
  *data = static_cast<const uint8_t*>(bytes);
  return true;
}

void PulseLoopbackDevice::ReleaseBuffer(uint32_t) {
  // pa_stream_drop drops the whole peeked fragment, so the frame count is not needed.
  if (stream_ == nullptr || !peeked_)
    return;
  MainloopLock lock(loop_);
  pa_stream_drop(stream_);
  peeked_ = false;
}

}  // namespace zq
