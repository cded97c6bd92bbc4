// The local tracks, sources and senders that both peer connection implementations (GStreamer
// and the test fake) hand out.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "platform/Mutex.h"
#include "rtc/MediaStream.h"
#include "rtc/RtpSender.h"

namespace rtc {

// Always reports live and local, and returns a copy of the options it was built with.
class LocalAudioSource : public webrtc::AudioSourceInterface {
 public:
  explicit LocalAudioSource(const cricket::AudioOptions& options) : options_(options) {}
  SourceState state() const override { return kLive; }
  bool remote() const override { return false; }
  const cricket::AudioOptions options() const override { return options_; }

 private:
  cricket::AudioOptions options_;
};

// Shared track state for audio and video: id and kind are fixed at construction, state is always
// live, and only the enabled flag changes.
template <class Base>
class LocalTrack : public Base {
 public:
  LocalTrack(std::string id, const char* kind) : id_(std::move(id)), kind_(kind) {}
  std::string kind() const override { return kind_; }
  std::string id() const override { return id_; }
  bool enabled() const override { return enabled_.load(); }
  // The flag is atomic, so it may be set and read from different threads; the call always reports
  // success.
  bool set_enabled(bool enable) override {
    enabled_.store(enable);
    return true;
  }
  webrtc::MediaStreamTrackInterface::TrackState state() const override {
    return webrtc::MediaStreamTrackInterface::kLive;
  }

 private:
  std::string id_;
  // Stores the kind constant passed by the subclass as a pointer; kind() copies it into a string.
  const char* kind_;
  std::atomic<bool> enabled_{true};
};

class LocalAudioTrack : public LocalTrack<webrtc::AudioTrackInterface> {
 public:
  // The scoped_refptr member takes a reference on the raw source pointer, keeping the source alive
  // as long as the track.
  LocalAudioTrack(std::string id, webrtc::AudioSourceInterface* source)
      : LocalTrack(std::move(id), kAudioKind), source_(source) {}
  webrtc::AudioSourceInterface* GetSource() const override { return source_.get(); }

 private:
  scoped_refptr<webrtc::AudioSourceInterface> source_;
};

class LocalVideoTrack : public LocalTrack<webrtc::VideoTrackInterface> {
 public:
  LocalVideoTrack(std::string id, webrtc::VideoTrackSourceInterface* source)
      : LocalTrack(std::move(id), kVideoKind), source_(source) {}
  webrtc::VideoTrackSourceInterface* GetSource() const override { return source_.get(); }

 private:
  scoped_refptr<webrtc::VideoTrackSourceInterface> source_;
};

// Keeps the parameters it is given; see rtc/RtpSender.h for why none is applied.
class LocalRtpSender : public webrtc::RtpSenderInterface {
 public:
  LocalRtpSender(scoped_refptr<webrtc::MediaStreamTrackInterface> track,
                 std::vector<std::string> streamIds,
                 uint32_t ssrc);
  cricket::MediaType media_type() const override;
  // The sender's id is its track's id.
  std::string id() const override { return track_->id(); }
  std::vector<std::string> stream_ids() const override { return streamIds_; }
  scoped_refptr<webrtc::MediaStreamTrackInterface> track() const override { return track_; }
  webrtc::RtpParameters GetParameters() const override;
  webrtc::RTCError SetParameters(const webrtc::RtpParameters& parameters) override;

 private:
  scoped_refptr<webrtc::MediaStreamTrackInterface> track_;
  std::vector<std::string> streamIds_;
  // Mutable so that the const GetParameters can lock it.
  mutable platform::Mutex lock_;
  webrtc::RtpParameters parameters_ GUARDED_BY(lock_);
  // Counts accepted SetParameters calls; GetParameters reports it as the transaction id.
  uint64_t transaction_ GUARDED_BY(lock_) = 0;
};

}  // namespace rtc
