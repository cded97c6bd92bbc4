// The video send path of one peer connection: takes frames from the track's source, runs the
// encoder on its own thread (the encoder queue) and pushes each encoded H.264 access unit from a
// source pad of its own into rtph264pay -> webrtcbin on the thread that hands it over, so an
// access unit is in the socket when OnEncodedImage returns. A force-key-unit event coming up
// from the payloader (the peer's PLI or FIR) becomes a key-frame request of the next Encode call.
//
// Nothing queues encoded pictures: while a push is under way (a slow or blocked send path) the
// encoder thread waits, and frames the source hands over meanwhile replace one another, so at
// most one frame waits and the picture sent is never older than the send path's own delay. No
// encoded access unit is skipped that way, so the decoder's references stay whole; an access
// unit the send path refuses is dropped and the next frame is made a key frame. A push that took
// longer than kStallMs is logged (throttled).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/Mutex.h"
#include "rtc/MediaStream.h"
#include "rtc/VideoEncoder.h"

typedef struct _GstElement GstElement;
typedef struct _GstEvent GstEvent;
typedef struct _GstObject GstObject;
typedef struct _GstPad GstPad;
typedef struct _GstQuery GstQuery;

namespace rtc {
namespace gst {

class VideoSendStream : public VideoSinkInterface<webrtc::VideoFrame>,
                        public webrtc::EncodedImageCallback {
 public:
  // Builds the branch in the pipeline, linked to a new send-only transceiver of webrtcbin that
  // offers H.264 Constrained Baseline 3.1 (packetization mode 1, NACK, PLI, FIR), and the stream on
  // it. Null with *error set when an element is missing or the branch cannot be linked.
  static std::unique_ptr<VideoSendStream> Create(GstElement* pipeline,
                                                 GstElement* webrtcbin,
                                                 webrtc::VideoTrackSourceInterface* source,
                                                 std::string* error);
  // The format the branch offers, for the encoder once the answer has taken it.
  static webrtc::SdpVideoFormat SendFormat();

  // A push that takes longer than this (the picture falls behind by as much) is logged.
  static constexpr int64_t kStallMs = 100;

  // first: the branch's first element; the stream links a source pad of its own to first's
  // "sink" pad, and takes first's clock for the buffers' times (a reference is kept).
  VideoSendStream(GstElement* first, webrtc::VideoTrackSourceInterface* source);
  ~VideoSendStream() override;

  // Names the negotiated format; the encoder thread creates and initialises the encoder from the
  // factory before its next frame (a later call keeps the encoder already made).
  void SetFormat(webrtc::VideoEncoderFactory* factory, const webrtc::SdpVideoFormat& format);
  bool HasEncoder();
  // Frames are encoded only while the transport is up; going up asks for a key frame.
  void SetActive(bool active);
  void RequestKeyFrame() { keys_->requested = true; }
  // Removes the sink, joins the encoder thread and releases the encoder. Idempotent.
  void Stop();

  uint64_t keyFrameRequests() const { return keys_->requests.load(); }
  // Access units the send path refused (each makes the next frame a key frame).
  uint64_t droppedAccessUnits() const { return dropped_.load(); }
  // Pushes that took longer than kStallMs, and frames of the source replaced before the encoder
  // took them.
  uint64_t stalledPushes() const { return stalls_.load(); }
  uint64_t replacedFrames() const { return replaced_.load(); }

  void OnFrame(const webrtc::VideoFrame& frame) override;
  Result OnEncodedImage(const webrtc::EncodedImage& image,
                        const webrtc::CodecSpecificInfo* info) override;

 private:
  void Run();
  // Run on GStreamer threads; they touch only the key-frame state.
  static int OnUpstreamEvent(GstPad* pad, GstObject* parent, GstEvent* event);
  static int OnQuery(GstPad* pad, GstObject* parent, GstQuery* query);

  GstElement* first_;
  // Pushes are serialised (a pad takes one streaming thread at a time); pushLock_ is taken
  // before lock_ is, never the other way.
  platform::Mutex pushLock_;
  GstPad* src_;
  std::atomic<bool> pushing_{false};
  std::atomic<bool> closing_{false};  // set by Stop: no more pushes
  scoped_refptr<webrtc::VideoTrackSourceInterface> source_;
  std::unique_ptr<webrtc::VideoEncoder> MakeEncoder();

  // Written under lock_; the encoder thread reads them without it once written (SetFormat writes
  // factory_ and format_ once, only that thread writes encoder_), and Stop after the thread ends.
  std::unique_ptr<webrtc::VideoEncoder> encoder_;
  webrtc::VideoEncoderFactory* factory_ = nullptr;
  std::optional<webrtc::SdpVideoFormat> format_;
  bool encoderFailed_ GUARDED_BY(lock_) = false;
  std::thread thread_;
  platform::Mutex lock_;
  std::condition_variable wake_;
  std::optional<webrtc::VideoFrame> pending_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;
  bool stopped_ GUARDED_BY(lock_) = false;
  std::atomic<bool> active_{false};
  // Shared with the pad probe, which may still run on a streaming thread while this object goes.
  struct KeyFrameState {
    std::atomic<bool> requested{true};
    std::atomic<uint64_t> requests{0};
  };
  std::shared_ptr<KeyFrameState> keys_ = std::make_shared<KeyFrameState>();
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> stalls_{0};
  std::atomic<uint64_t> replaced_{0};
};

}  // namespace gst
}  // namespace rtc
