// The far side of a loopback session: a plain webrtcbin that answers the offer, decodes the
// H.264 (openh264dec) and the Opus it receives, and talks on the data channel the offer carries.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstWebRTCDataChannel GstWebRTCDataChannel;

class GstAnswerer {
 public:
  // decode false: media is counted but not decoded (for benchmarks of the sending side).
  // Initialises GStreamer for a test program that makes answerers but calls GStreamer nowhere
  // else; once, before the first answerer.
  static void InitGStreamer();

  explicit GstAnswerer(bool decode = true);
  ~GstAnswerer();

  // Called on GStreamer threads.
  std::function<void(const std::string& sdp)> onAnswer;
  std::function<void(unsigned mline, const std::string& candidate)> onCandidate;

  void SetOffer(const std::string& sdp);
  void AddCandidate(unsigned mline, const std::string& candidate);
  bool SendData(const std::vector<uint8_t>& bytes);
  // Asks the sender for a key frame (an upstream force-key-unit event becomes a PLI). Until the
  // first picture is decoded the answerer also asks on its own for every few delta frames, as a
  // browser does when its first key frame was lost.
  void RequestKeyFrame();
  // Tears the pipeline down as a vanished peer would (no goodbye).
  void Stop();

  std::atomic<int> videoFrames{0};
  std::atomic<int> width{0};
  std::atomic<int> height{0};
  std::atomic<int> audioBuffers{0};
  std::atomic<int> dataMessages{0};
  std::atomic<bool> channelOpen{false};
  std::atomic<bool> channelOrdered{true};
  std::atomic<int> channelMaxRetransmits{-2};
  std::vector<uint8_t> LastData();
  GstElement* webrtcbin() const { return webrtc_; }

 private:
  static void OnPadAdded(GstElement* webrtc, struct _GstPad* pad, void* self);
  static void OnDataChannel(GstElement* webrtc, GstWebRTCDataChannel* channel, void* self);

  GstElement* pipeline_;
  GstElement* webrtc_;
  std::mutex lock_;
  GstWebRTCDataChannel* channel_ = nullptr;
  bool stopped_ = false;  // guarded by lock_: no description is applied once the peer stops
  std::vector<uint8_t> lastData_;
  std::atomic<GstElement*> videoDepay_{nullptr};  // a reference, taken when the video arrives
  std::atomic<int64_t> lastOwnKeyRequestMs_{0};
  bool decode_;
};
