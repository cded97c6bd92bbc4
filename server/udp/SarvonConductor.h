// The server's second streaming path: streams the video module's H.264, the audio library's Opus
// frames and the cursor shape to one client over the UDP transport, and hands the client's input
// records and audio to the input and audio libraries.
//
// Channels: 127 carries the session events, 96 the video (reliable, paced by what the client
// has not yet acknowledged), 111 audio both ways, 125 input records in and feedback records out,
// 126 cursor shapes and the cursor events.
//
// Threads:
// - Wiring (Set*, UpdateSessionId, Start, SetBitrate) on the owner's thread before a client;
//   Stop on the owner's thread (the signalling thread in the server).
// - The transport's events and OnPacket on the server socket's receive thread; OnPeerTimeout on
//   its keep-alive thread.
// - VideoProc and the cursor pump's thread (SendCursor every kCursorIntervalMs) run while a peer
//   is connected; at most one of each. The end of a session (time-out, close, Stop) and the
//   destructor end them before the channels reset.
// - OnAudioFrame on the audio library's capture thread, OnInputFeedback on the input library's
//   threads, SetCursorHidden on the 3D-process monitor.
// Locks: threadLock_ guards the video thread and orders the pump's start and stop (never held
// while a media lock is taken); cursorLock_ keeps a shape and an event on channel 126 apart, with
// the bounded waits the cursor events allow; each channel's ChannelSender takes its number and
// sends under its own lock, after cursorLock_. The flags shared with the media threads are
// atomics.
//
// Owner: the Conductor, for the life of the process. The shared components are not owned and
// must outlive this object; the destructor unhooks itself from them.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

#include "common/CursorModuleApi.h"
#include "common/VideoModuleApi.h"
#include "common/ZeroedArray.h"
#include "platform/Mutex.h"
#include "platform/TimedMutex.h"
#include "server/core/AudioCapture.h"
#include "server/core/AudioCaptureObserver.h"
#include "server/core/CursorProcessor.h"
#include "server/core/CursorProcessorObserver.h"
#include "server/core/CursorPump.h"
#include "server/core/InputService.h"
#include "server/core/InputServiceObserver.h"
#include "server/core/VideoProcessor.h"
#include "server/core/VideoProcessorObserver.h"
#include "server/transport/BitrateController.h"
#include "server/transport/ConsoleThrottle.h"
#include "server/transport/MediaFrame.h"
#include "server/transport/PeerConnection.h"
#include "server/transport/PeerConnectionObserver.h"
#include "server/transport/PeerRecieverObserver.h"
#include "server/transport/SocketConfig.h"
#include "server/udp/ChannelSender.h"
#include "server/udp/SarvonConductorConfig.h"
#include "server/udp/SarvonConductorObserver.h"

namespace Sarvon {

class SarvonConductor final : public PeerConnectionObserver,
                              public PeerRecieverObserver,
                              public AudioCaptureObserver,
                              public VideoProcessorObserver,
                              public CursorProcessorObserver,
                              public InputServiceObserver {
 public:
  static constexpr int32_t kStartBitrateKbps = 20000;
  static constexpr int kVideoIdleTimeoutMs = 5000;
  static constexpr int kCursorIntervalMs = 20;
  static constexpr int kMinFreeSendSpace = 102400;
  static constexpr int kMaxQueuedFrames = 12;

  // Null when the transport cannot be made. No socket is bound until Start.
  static std::unique_ptr<SarvonConductor> Create(const SarvonConductorConfig& config);
  ~SarvonConductor();
  SarvonConductor(const SarvonConductor&) = delete;
  SarvonConductor& operator=(const SarvonConductor&) = delete;

  void SetObserver(SarvonConductorObserver* observer) { observer_ = observer; }
  void SetAudioCapture(AudioCapture* audio);
  void SetVideoProcessor(VideoProcessor* video);
  void SetCursorProcessor(CursorProcessor* cursor) { cursorProcessor_ = cursor; }
  // Creates the input library's devices the first time a service is given.
  void SetInputService(InputService* input);

  // The id the next client's pings must carry. A different id ends a connected client's media
  // (as Stop does) and the transport's session with it.
  void UpdateSessionId(const char* id);
  // Starts the transport's channels and sockets: false when the socket cannot start.
  bool Start();
  // Ends the media threads and resets the channels; the transport keeps listening. On a
  // conductor that never started, only tells the input library that the client went.
  void Stop();
  // kbps > 0: that bitrate, automatic stepping off; otherwise automatic stepping on.
  void SetBitrate(int kbps);
  void RequestKeyFrame() { ++keyFrameRequests_; }
  void SetCursorHidden(bool hidden);
  void SendMouseInputEvent();

  // One pull-and-send step of the video thread; gotFrame tells whether a frame went out.
  void SendVideoFrame(bool& gotFrame);

  bool connected() const { return connected_; }
  int fps() const { return fps_; }
  int bitrate() const { return bitrate_; }
  bool autoBitrate() const { return autoBitrate_; }

  // PeerConnectionObserver.
  void OnPeerTimeout(int code, PayloadType payloadType) override;
  void OnPeerClosed(int code, PayloadType payloadType) override;
  void OnPeerAuthed(int code, PayloadType payloadType) override;
  void OnProbeBandwidth(int) override {}
  void OnNetworkStats(float loss, int bandwidth, int rtt, int rto) override;
  void OnReceiveStats(float, int, int, int) override {}
  // PeerRecieverObserver.
  void OnPacket(const MediaFrame* frame, int payloadType) override;
  // AudioCaptureObserver: one Opus packet.
  void OnAudioFrame(int sampleRate, int length, const uint8_t* data) override;
  // VideoProcessorObserver, CursorProcessorObserver: nothing to do.
  void OnVideoFrame(int, const uint8_t*, int) override {}
  void OnCursorEvent(int, int) override {}
  // InputServiceObserver.
  void OnInputStatus(int, int) override {}
  void OnInputFeedback(const uint8_t* data, int length) override;

 private:
  // Zero-filled by calloc: pages the module never writes cost nothing.
  using Buffer = common::ZeroedArray<uint8_t>;

  SarvonConductor();
  bool Init(const SarvonConductorConfig& config);
  void StartVideoProc() EXCLUDES(threadLock_);
  void StartCursorProc() EXCLUDES(threadLock_);
  // Waits for both media threads to end (connected must be false).
  void JoinMediaThreads() EXCLUDES(threadLock_);
  void VideoProc();
  // The cursor pump's step: the captured shape as one packet on channel 126, then the cursor
  // status to the input library; a failed capture sends nothing.
  void SendCursor(int result, const CursorFrame& frame);
  // The shared end of a time-out and a close; true for the call that acted.
  bool Disconnect();
  void ResetSequences();
  void SendCursorEvent(uint8_t type, int waitMs, const char* sentText, const char* failText);

  std::atomic<uint8_t> cursorHidden_{0};
  std::atomic<int32_t> rto_{100};
  // A key frame is requested while these differ; a request made during a pull outlives it.
  std::atomic<uint32_t> keyFrameRequests_{0};
  uint32_t keyFramesServed_ = 0;  // video thread only

  // Video thread only.
  EncodeRequest request_{};
  Buffer frameBuffer_;
  Buffer videoPacket_;
  int32_t frameCount_ = 0;
  int64_t secondTick_ = 0;
  std::atomic<int32_t> fps_{0};

  Buffer cursorPacket_;  // the cursor pump's thread only

  std::atomic<SarvonConductorObserver*> observer_{nullptr};
  std::atomic<bool> connected_{false};
  std::atomic<bool> started_{false};
  std::atomic<bool> videoProcRunning_{false};

  AudioCapture* audioCapture_ = nullptr;
  VideoProcessor* videoProcessor_ = nullptr;
  CursorProcessor* cursorProcessor_ = nullptr;
  InputService* inputService_ = nullptr;

  SocketConfig sessionId_;  // only its id: the one the transport expects (owner's thread)
  std::unique_ptr<PeerConnection> peerConnection_;
  // The channels' senders, made by Init; the control channel's carries no frames.
  ChannelSender controlChannel_{kPayloadControl};
  ChannelSender videoChannel_{kPayloadVideo};
  ChannelSender audioChannel_{kPayloadAudio};
  ChannelSender inputChannel_{kPayloadInput};
  ChannelSender cursorChannel_{kPayloadCursor};
  bool videoReliable_ = false;  // the video sender's reliable word, from Init

  platform::TimedMutex cursorLock_;  // a bounded lock the thread checker sees
  platform::Mutex threadLock_;
  std::thread videoThread_ GUARDED_BY(threadLock_);
  // Started and stopped under threadLock_.
  CursorPump cursorPump_;

  std::atomic<int32_t> bitrate_{kStartBitrateKbps};
  std::atomic<bool> autoBitrate_{true};
  std::unique_ptr<BitrateController> bitrateController_;  // receive thread only
  ConsoleThrottle audioDropThrottle_;
};

}  // namespace Sarvon
