/*
 * Builds an Opus send branch of appsrc, audioconvert, audioresample, opusenc and rtpopuspay, links
 * it into webrtcbin through SendBranch, and keeps a reference to its appsrc. Push then copies each
 * captured 16-bit block into a timed GstBuffer and feeds it to the appsrc. It updates the caps
 * whenever the channel count or rate changes.
 */
#include "rtc/gst/AudioSendStream.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "rtc/gst/SendBranch.h"

namespace rtc {
namespace gst {
namespace {

// Used both as the payloader's pt and in the caps passed to SendBranch::Link, so the two always
// agree.
constexpr int kAudioPayload = 111;

}  // namespace

std::unique_ptr<AudioSendStream> AudioSendStream::Create(GstElement* pipeline,
                                                         GstElement* webrtcbin,
                                                         std::string* error) {
  GstElement* src = SendBranch::MakeElement("appsrc");
  GstElement* convert = SendBranch::MakeElement("audioconvert");
  GstElement* resample = SendBranch::MakeElement("audioresample");
  GstElement* enc = SendBranch::MakeElement("opusenc");
  GstElement* pay = SendBranch::MakeElement("rtpopuspay");
  if (!src || !convert || !resample || !enc || !pay) {
    // Hands every element made so far, null entries included, to SendBranch::DropUnused.
    SendBranch::DropUnused({src, convert, resample, enc, pay});
    *error = "GStreamer element missing";
    return nullptr;
  }
  // Starting format of 48 kHz stereo S16LE, 192000 bytes a second, so the 1 MiB max-bytes below
  // holds about 5.5 s. With block FALSE, a full queue never stalls the caller.
  GstCaps* caps =
      gst_caps_from_string("audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2");
  // About 5 s of sound; above it new blocks are dropped rather than queued without end.
  g_object_set(src, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
               "max-bytes", static_cast<guint64>(1024 * 1024), "block", FALSE, "leaky-type",
               1 /* upstream: drop the new block */, nullptr);
  // The appsrc keeps its own reference to the caps, so this one can go.
  gst_caps_unref(caps);
  g_object_set(pay, "pt", kAudioPayload, nullptr);
  const std::string prefs =
      std::string(
          "application/x-rtp,media=(string)audio,encoding-name=(string)OPUS,payload=(int)") +
      std::to_string(kAudioPayload) + ",clock-rate=(int)48000,encoding-params=(string)2";
  if (!SendBranch::Link(pipeline, webrtcbin, {src, convert, resample, enc, pay}, prefs,
                        /*nack=*/false)) {
    *error = "cannot link the send branch to webrtcbin";
    return nullptr;
  }
  return std::make_unique<AudioSendStream>(src);
}

// Takes its own reference on the appsrc and releases it in the destructor, so the element stays
// valid for the stream's whole life.
AudioSendStream::AudioSendStream(GstElement* appsrc)
    : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))) {}

AudioSendStream::~AudioSendStream() {
  gst_object_unref(appsrc_);
}

bool AudioSendStream::Push(const void* samples, size_t frames, size_t channels, uint32_t rate) {
  // Rejects blocks when the stream is inactive, or outside 1 to 8 channels or 8000 to 192000 Hz,
  // before taking the lock.
  if (!active_ || !samples || frames == 0 || channels == 0 || channels > 8 || rate < 8000 ||
      rate > 192000) {
    return false;
  }
  {
    platform::MutexLock hold(&lock_);
    // Caps change only when the format moves, and under lock_ so concurrent pushes set them once
    // per change; e.g. a switch from stereo to mono retags the appsrc before that block goes in.
    if (channels != channels_ || rate != rate_) {
      GstCaps* caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                                          G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT,
                                          static_cast<int>(rate), "channels", G_TYPE_INT,
                                          static_cast<int>(channels), nullptr);
      gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
      gst_caps_unref(caps);
      channels_ = channels;
      rate_ = rate;
    }
  }
  // Two bytes per sample per channel: 480 stereo frames are 1920 bytes, lasting 480 * 1 s / 48000
  // = 10 ms.
  const size_t bytes = frames * channels * 2;
  // The samples are copied, so the caller may reuse its block after Push returns.
  GstBuffer* buffer = gst_buffer_new_memdup(samples, bytes);
  GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(frames, GST_SECOND, rate);
  // The appsrc takes ownership of the buffer even when it refuses it, so the buffer is not
  // unreffed here.
  if (gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) != GST_FLOW_OK)
    return false;
  // Counts only the blocks the appsrc accepted.
  ++pushed_;
  return true;
}

}  // namespace gst
}  // namespace rtc
