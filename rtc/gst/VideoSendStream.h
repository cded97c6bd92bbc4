// The video send path of one peer connection: takes frames from the track's source, runs the
// encoder on its own thread (the encoder queue) and pushes each encoded H.264 access unit into
// appsrc -> h264parse -> rtph264pay -> webrtcbin. A force-key-unit event coming up from the
// payloader (the peer's PLI or FIR) becomes a key-frame request of the next Encode call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "rtc/MediaStream.h"
#include "rtc/VideoEncoder.h"

typedef struct _GstElement GstElement;
typedef struct _GstPad GstPad;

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

  // appsrc: the branch's source element (a reference is taken).
  VideoSendStream(GstElement* appsrc, webrtc::VideoTrackSourceInterface* source);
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
  // Access units dropped because the send queue (appsrc's max-bytes) was full.
  uint64_t droppedAccessUnits() const { return dropped_.load(); }

  void OnFrame(const webrtc::VideoFrame& frame) override;
  Result OnEncodedImage(const webrtc::EncodedImage& image,
                        const webrtc::CodecSpecificInfo* info) override;

 private:
  void Run();
  static unsigned int OnUpstreamEvent(GstPad* pad, void* info, void* keys);

  GstElement* appsrc_;
  scoped_refptr<webrtc::VideoTrackSourceInterface> source_;
  std::unique_ptr<webrtc::VideoEncoder> MakeEncoder();

  std::unique_ptr<webrtc::VideoEncoder> encoder_;
  webrtc::VideoEncoderFactory* factory_ = nullptr;
  std::optional<webrtc::SdpVideoFormat> format_;
  bool encoderFailed_ = false;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  std::optional<webrtc::VideoFrame> pending_;
  bool stopping_ = false;
  bool stopped_ = false;
  std::atomic<bool> active_{false};
  // Shared with the pad probe, which may still run on a streaming thread while this object goes.
  struct KeyFrameState {
    std::atomic<bool> requested{true};
    std::atomic<uint64_t> requests{0};
  };
  std::shared_ptr<KeyFrameState> keys_ = std::make_shared<KeyFrameState>();
  std::atomic<uint64_t> dropped_{0};
  unsigned long probeId_ = 0;
};

}  // namespace gst
}  // namespace rtc
