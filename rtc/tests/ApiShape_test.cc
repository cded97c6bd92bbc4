// The server's WebRTC code is written against libwebrtc's API. These classes use the API the way
// that code does (native frame buffers, a frame-pacing source, a device module, the encoder and
// its factories, the conductor's observers), so a change that breaks the shape fails here, and a
// short session on the fake shows the pieces fit.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "rtc/Logging.h"
#include "rtc/PeerConnection.h"
#include "rtc/PushAudioDeviceModule.h"
#include "rtc/Thread.h"
#include "rtc/VideoTrackSource.h"
#include "rtc/testing/FakePeerConnectionFactory.h"

namespace {

// A pixel-less native buffer, as the frame-pacing source makes.
class NativeTexture : public webrtc::I420BufferInterface {
 public:
  // Carries only a size: it reports kNative, zero strides and null planes, so consumers must go by
  // type() and width()/height() and never read pixels.
  NativeTexture(int w, int h) : w_(w), h_(h) {}
  Type type() const override { return Type::kNative; }
  int width() const override { return w_; }
  int height() const override { return h_; }
  int StrideY() const override { return 0; }
  int StrideU() const override { return 0; }
  int StrideV() const override { return 0; }
  const uint8_t* DataY() const override { return nullptr; }
  const uint8_t* DataU() const override { return nullptr; }
  const uint8_t* DataV() const override { return nullptr; }

 private:
  int w_, h_;
};

// Acts as both source and sink: frames given to OnFrame go out through the broadcaster to every
// registered sink, and each sink change recomputes the combined wants and passes them to the
// adapter.
class PacingSource : public rtc::VideoSourceInterface<webrtc::VideoFrame>,
                     public rtc::VideoSinkInterface<webrtc::VideoFrame> {
 public:
  void AddOrUpdateSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink,
                       const rtc::VideoSinkWants& wants) override {
    broadcaster_.AddOrUpdateSink(sink, wants);
    adapter_.OnSinkWants(broadcaster_.wants());
  }
  void RemoveSink(rtc::VideoSinkInterface<webrtc::VideoFrame>* sink) override {
    broadcaster_.RemoveSink(sink);
    adapter_.OnSinkWants(broadcaster_.wants());
  }
  void OnFrame(const webrtc::VideoFrame& frame) override { broadcaster_.OnFrame(frame); }
  // Pushes one 1920x1080 native frame through OnFrame, as one pacing step.
  void Tick() {
    rtc::scoped_refptr<NativeTexture> buffer = rtc::make_ref_counted<NativeTexture>(1920, 1080);
    // RTP timestamp 0, render time 0 ms, rotation 0, as the pacing source makes its tokens.
    OnFrame(webrtc::VideoFrame(buffer, 0, 0, webrtc::kVideoRotation_0));
  }

 private:
  rtc::VideoBroadcaster broadcaster_;
  cricket::VideoAdapter adapter_;
};

// A local (not remote) track source whose frames come from its PacingSource member; the base class
// forwards sink registrations to that member through source().
class TrackSource : public webrtc::VideoTrackSource {
 public:
  TrackSource() : webrtc::VideoTrackSource(/*remote=*/false) {}
  PacingSource capture;

 protected:
  rtc::VideoSourceInterface<webrtc::VideoFrame>* source() override { return &capture; }
};

// An encoder in the adapter's shape: one access unit per native frame token.
class TokenEncoder : public webrtc::VideoEncoder {
 public:
  void SetFecControllerOverride(webrtc::FecControllerOverride*) override {}
  // A null codec leaves the stored settings as they were; the test below calls it that way.
  int32_t InitEncode(const webrtc::VideoCodec* codec, int32_t, size_t) override {
    if (codec)
      settings_ = *codec;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* cb) override {
    cb_ = cb;
    return WEBRTC_VIDEO_CODEC_OK;
  }
  int32_t Release() override { return WEBRTC_VIDEO_CODEC_OK; }
  int32_t Encode(const webrtc::VideoFrame& frame,
                 const std::vector<webrtc::VideoFrameType>* types) override {
    // Only native buffers are accepted: a ToI420 result that is null or not kNative gives
    // WEBRTC_VIDEO_CODEC_ERROR without calling the callback.
    rtc::scoped_refptr<webrtc::I420BufferInterface> buffer = frame.video_frame_buffer()->ToI420();
    if (!buffer || buffer->type() != webrtc::VideoFrameBuffer::Type::kNative)
      return WEBRTC_VIDEO_CODEC_ERROR;
    // Only the first requested frame type counts; a null or empty list means a delta frame.
    const bool key =
        types && !types->empty() && (*types)[0] == webrtc::VideoFrameType::kVideoFrameKey;
    // The same fixed six bytes go out for every frame, key or delta; only the frame type and the
    // idr_frame flag differ.
    static const uint8_t au[] = {0, 0, 0, 1, 0x65, 0x88};
    webrtc::EncodedImage image;
    image._encodedWidth = static_cast<uint32_t>(buffer->width());
    image._encodedHeight = static_cast<uint32_t>(buffer->height());
    // Timestamps, rotation and color space are copied from the input frame, so the image lines up
    // with the frame it came from.
    image.SetTimestamp(frame.timestamp());
    image.ntp_time_ms_ = frame.ntp_time_ms();
    image.capture_time_ms_ = frame.render_time_ms();
    image.rotation_ = frame.rotation();
    image.SetColorSpace(frame.color_space());
    // Each image is marked as screen content, with no send-timing data and a playout delay range
    // of 0 to 0 ms.
    image.content_type_ = webrtc::VideoContentType::SCREENSHARE;
    image.timing_.flags = webrtc::VideoSendTiming::kInvalid;
    image.SetSpatialIndex(0);
    image.playout_delay_.min_ms = 0;
    image.playout_delay_.max_ms = 0;
    image.SetEncodedData(webrtc::EncodedImageBuffer::Create(au, sizeof(au)));
    image._frameType =
        key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;
    webrtc::CodecSpecificInfo info;
    info.codecType = webrtc::kVideoCodecH264;
    // Describes the image as non-interleaved H.264 in temporal layer 0; idr_frame repeats the key
    // decision above.
    info.codecSpecific.H264.packetization_mode = webrtc::H264PacketizationMode::NonInterleaved;
    info.codecSpecific.H264.temporal_idx = 0;
    info.codecSpecific.H264.base_layer_sync = false;
    info.codecSpecific.H264.idr_frame = key;
    // Returns OK only when a callback is registered and it accepts the image; with no callback the
    // result is an error.
    return cb_ && cb_->OnEncodedImage(image, &info).error ==
                       webrtc::EncodedImageCallback::Result::OK
               ? WEBRTC_VIDEO_CODEC_OK
               : WEBRTC_VIDEO_CODEC_ERROR;
  }
  void SetRates(const RateControlParameters&) override {}
  void OnPacketLossRateUpdate(float) override {}
  // Reports a hardware encoder that takes native handles, which tells libwebrtc not to require raw
  // I420 input.
  EncoderInfo GetEncoderInfo() const override {
    EncoderInfo info;
    info.supports_native_handle = true;
    info.implementation_name = "nvenc";
    info.is_hardware_accelerated = true;
    return info;
  }

 private:
  webrtc::VideoCodec settings_;
  webrtc::EncodedImageCallback* cb_ = nullptr;
};

// Builds five formats: Baseline and then Constrained Baseline, each at level 3.1 with
// packetization-mode 1 and then 0, followed by VP8. The order is fixed.
std::vector<webrtc::SdpVideoFormat> Formats() {
  std::vector<webrtc::SdpVideoFormat> formats;
  for (auto profile :
       {webrtc::H264Profile::kProfileBaseline, webrtc::H264Profile::kProfileConstrainedBaseline}) {
    for (const char* mode : {"1", "0"}) {
      const std::optional<std::string> id = webrtc::H264ProfileLevelIdToString(
          webrtc::H264ProfileLevelId(profile, webrtc::H264Level::kLevel3_1));
      // If the id cannot be formed, RTC_CHECK aborts the process with the streamed text; the death
      // test at the end checks that message form.
      RTC_CHECK(id) << "profile_string";
      formats.emplace_back("H264",
                           webrtc::SdpVideoFormat::Parameters{{"profile-level-id", *id},
                                                              {"level-asymmetry-allowed", "1"},
                                                              {"packetization-mode", mode}});
    }
  }
  formats.emplace_back("VP8");
  return formats;
}

class EncoderFactory : public webrtc::VideoEncoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return Formats(); }
  CodecInfo QueryVideoEncoder(const webrtc::SdpVideoFormat&) const override { return CodecInfo(); }
  std::unique_ptr<webrtc::VideoEncoder> CreateVideoEncoder(
      const webrtc::SdpVideoFormat& format) override {
    // Matches with IsSameCodec against the same list it advertises, so each of those formats, VP8
    // included, yields a TokenEncoder, and any other format yields null.
    for (const auto& f : Formats()) {
      if (format.IsSameCodec(f)) {
        // Builds a cricket::VideoCodec from the format and discards it, so the constructor that
        // takes an SdpVideoFormat must keep compiling.
        cricket::VideoCodec codec(format);
        (void)codec;
        return std::make_unique<TokenEncoder>();
      }
    }
    return nullptr;
  }
};

class DecoderFactory : public webrtc::VideoDecoderFactory {
 public:
  std::vector<webrtc::SdpVideoFormat> GetSupportedFormats() const override { return Formats(); }
  // Advertises the same formats for receiving but creates no decoders; every request returns null.
  std::unique_ptr<webrtc::VideoDecoder> CreateVideoDecoder(const webrtc::SdpVideoFormat&) override {
    return nullptr;
  }
};

// The conductor's shape: libwebrtc's three observers, not reference counted.
class Conductor : public webrtc::PeerConnectionObserver,
                  public webrtc::CreateSessionDescriptionObserver,
                  public webrtc::DataChannelObserver {
 public:
  // Only ICE connection states, candidates, data channel messages and offer results are recorded;
  // the other callbacks do nothing.
  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface>) override {}
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override {
    states.push_back(state);
  }
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
  // A candidate that fails to serialize is dropped rather than stored as an empty string.
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override {
    std::string text;
    if (candidate->ToString(&text))
      candidates.push_back(text);
  }
  // Reference counting does nothing because the test keeps the conductor on its stack; Release
  // never deletes anything.
  void AddRef() const override {}
  rtc::RefCountReleaseStatus Release() const override {
    return rtc::RefCountReleaseStatus::kDroppedLastRef;
  }
  void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
    // The offer becomes the local description at once, with a new Dummy observer that only logs
    // the result.
    pc->SetLocalDescription(new rtc::RefCountedObject<Dummy>(), desc);
    // For every video sender with at least one encoding, the first encoding is held to 9 to 20
    // Mbit/s and at most 500 fps. limitError keeps the message from the last SetParameters call,
    // which is empty on success, and stays "unset" if no video sender qualifies.
    for (const auto& sender : pc->GetSenders()) {
      if (sender->media_type() != cricket::MEDIA_TYPE_VIDEO)
        continue;
      webrtc::RtpParameters params = sender->GetParameters();
      if (params.encodings.empty())
        continue;
      params.encodings[0].max_bitrate_bps = 20000000;
      params.encodings[0].min_bitrate_bps = 9000000;
      params.encodings[0].max_framerate = 500;
      limitError = sender->SetParameters(params).message();
    }
    std::string sdp;
    desc->ToString(&sdp);
    offer = sdp;
    RTC_LOG(LS_INFO) << "get sdp " << sdp.size();
  }
  void OnFailure(webrtc::RTCError error) override { failure = error.message(); }
  void OnStateChange() override {}
  void OnMessage(const webrtc::DataBuffer& buffer) override {
    messages.emplace_back(buffer.data.data(), buffer.data.data() + buffer.size());
  }
  void OnBufferedAmountChange(uint64_t) override {}

  class Dummy : public webrtc::SetSessionDescriptionObserver {
   public:
    void OnSuccess() override { RTC_LOG(LS_INFO) << __FUNCTION__; }
    void OnFailure(webrtc::RTCError error) override {
      RTC_LOG(LS_INFO) << webrtc::ToString(error.type()) << error.message();
    }
  };

  rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;
  std::vector<int> states;
  std::vector<std::string> candidates;
  std::vector<std::vector<uint8_t>> messages;
  // limitError starts as "unset", so an empty string proves that SetParameters ran and succeeded.
  std::string offer, failure, limitError = "unset";
};

TEST(ApiShapeTest, ConductorSessionOnTheFake) {
  // The session runs on a Win32 thread that is made current here and cleared at the end; SSL is
  // set up here for DTLS and cleaned up the same way.
  rtc::Win32SocketServer ss;
  rtc::Win32Thread thread(&ss);
  rtc::ThreadManager::Instance()->SetCurrentThread(&thread);
  ASSERT_TRUE(rtc::InitializeSSL());
  // Clears the fake's static record, so Last() below returns the factory this test makes.
  rtc::test::FakePeerConnectionFactory::Reset();

  auto adm = rtc::make_ref_counted<rtc::PushAudioDeviceModule>();
  // Built with the push device module, the built-in audio codecs and the local video factories;
  // the remaining arguments are null.
  auto factory = webrtc::CreatePeerConnectionFactory(
      nullptr, nullptr, nullptr, adm, webrtc::CreateBuiltinAudioEncoderFactory(),
      webrtc::CreateBuiltinAudioDecoderFactory(), std::make_unique<EncoderFactory>(),
      std::make_unique<DecoderFactory>(), nullptr, nullptr);
  ASSERT_NE(factory, nullptr);
  webrtc::PeerConnectionInterface::RTCConfiguration config;
  config.bundle_policy = webrtc::PeerConnectionInterface::kBundlePolicyMaxBundle;
  config.rtcp_mux_policy = webrtc::PeerConnectionInterface::kRtcpMuxPolicyRequire;
  config.ice_candidate_pool_size = 2;
  config.enable_dtls_srtp = true;
  config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  webrtc::PeerConnectionInterface::IceServer server;
  server.uri = "turn:198.51.100.7";
  server.username = "kemroduser";
  server.password = "secret";
  config.servers.push_back(server);

  Conductor conductor;
  conductor.pc = factory->CreatePeerConnection(config, nullptr, nullptr, &conductor);
  ASSERT_NE(conductor.pc, nullptr);
  webrtc::DataChannelInit init;
  // An unordered channel with no retransmits; FakePeerConnection_test checks that these settings
  // reach the fake.
  init.ordered = false;
  init.maxRetransmits = 0;
  rtc::scoped_refptr<webrtc::DataChannelInterface> channel =
      conductor.pc->CreateDataChannel("option_label", &init);
  ASSERT_NE(channel, nullptr);
  channel->RegisterObserver(&conductor);

  // References pass where a plain pointer is taken, as with libwebrtc.
  rtc::scoped_refptr<webrtc::AudioTrackInterface> audio(factory->CreateAudioTrack(
      "audio_label", factory->CreateAudioSource(cricket::AudioOptions())));
  // Audio is added before video, so the fake lists the audio sender first and the video sender
  // second.
  ASSERT_TRUE(conductor.pc->AddTrack(audio, {"stream_id"}).ok());
  auto source = rtc::make_ref_counted<TrackSource>();
  auto video = factory->CreateVideoTrack("video_label", source);
  ASSERT_TRUE(conductor.pc->AddTrack(video, {"stream_id"}).ok());
  conductor.pc->CreateOffer(&conductor, webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());

  auto fake = rtc::test::FakePeerConnectionFactory::Last();
  auto fakePc = fake->LastPeerConnection();
  // The offer callback runs only when the fake completes the offer, and the checks that follow
  // right after show OnSuccess has already set the limits.
  fakePc->CompleteOffer();
  EXPECT_FALSE(conductor.offer.empty());
  EXPECT_EQ(conductor.limitError, "");
  // Sender 1 is the video sender held to its limits in OnSuccess; sender 0 is audio and has no
  // bitrate cap.
  EXPECT_EQ(fakePc->GetSenders()[1]->GetParameters().encodings[0].max_bitrate_bps, 20000000);
  EXPECT_FALSE(fakePc->GetSenders()[0]->GetParameters().encodings[0].max_bitrate_bps.has_value());

  // The pacing source's tokens reach the send path; the encoder turns them into images.
  source->capture.Tick();
  // The tick goes from the source through the broadcaster and the track to the fake's video sink,
  // which counts one frame.
  EXPECT_EQ(fakePc->videoSink().frames(), 1);
  // The fake keeps the encoder factory it was given, so this is the local factory: VP8 yields a
  // TokenEncoder, and VP9, which is not in Formats, yields null.
  std::unique_ptr<webrtc::VideoEncoder> encoder =
      fake->videoEncoderFactory()->CreateVideoEncoder(webrtc::SdpVideoFormat("VP8"));
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(fake->videoEncoderFactory()->CreateVideoEncoder(webrtc::SdpVideoFormat("VP9")),
            nullptr);
  struct Sink : webrtc::EncodedImageCallback {
    Result OnEncodedImage(const webrtc::EncodedImage& image,
                          const webrtc::CodecSpecificInfo* info) override {
      sizes.push_back(image.size());
      idr.push_back(info->codecSpecific.H264.idr_frame);
      return Result(Result::OK);
    }
    std::vector<size_t> sizes;
    std::vector<bool> idr;
  } sink;
  // Null codec settings, with one core and a 1200-byte maximum payload; TokenEncoder keeps its
  // defaults.
  encoder->InitEncode(
      nullptr, webrtc::VideoEncoder::Settings(webrtc::VideoEncoder::Capabilities(false), 1, 1200));
  encoder->RegisterEncodeCompleteCallback(&sink);
  const std::vector<webrtc::VideoFrameType> key{webrtc::VideoFrameType::kVideoFrameKey};
  // The last frame the fake sink received is the native token, so Encode succeeds and the key
  // request shows up as one IDR.
  EXPECT_EQ(encoder->Encode(*fakePc->videoSink().last(), &key), WEBRTC_VIDEO_CODEC_OK);
  EXPECT_EQ(sink.idr, std::vector<bool>{true});

  // PCM pushed by the device module reaches the factory's transport as 10 ms stereo blocks.
  std::vector<int16_t> pcm(480 * 2, 7);
  EXPECT_TRUE(adm->Push(pcm.data(), pcm.size() * 2, 2, 48000));
  ASSERT_EQ(fake->audioTransport().blocks().size(), 1u);
  EXPECT_EQ(fake->audioTransport().blocks()[0].samples, 480u);

  // Drives the fake: ICE connects, the first data channel opens, and one inbound message reaches
  // the conductor.
  fakePc->SimulateIceConnectionState(webrtc::PeerConnectionInterface::kIceConnectionConnected);
  fakePc->dataChannels()[0]->SimulateState(webrtc::DataChannelInterface::kOpen);
  fakePc->dataChannels()[0]->SimulateMessage({9, 9, 9, 1, 2, 3});
  EXPECT_EQ(conductor.messages.size(), 1u);
  const uint8_t hidden[13] = {3};
  EXPECT_TRUE(
      channel->Send(webrtc::DataBuffer(rtc::CopyOnWriteBuffer(hidden, sizeof(hidden)), true)));

  // Teardown order: close the channel and the connection, then drop every reference before Reset,
  // so the factory is destroyed and lets go of the device module.
  channel->Close();
  conductor.pc->Close();
  EXPECT_EQ(conductor.states.back(), webrtc::PeerConnectionInterface::kIceConnectionClosed);
  conductor.pc = nullptr;
  fakePc = nullptr;
  fake = nullptr;
  factory = nullptr;
  rtc::test::FakePeerConnectionFactory::Reset();  // drops the last reference to the factory
  EXPECT_FALSE(adm->HasTransport());
  rtc::CleanupSSL();
  rtc::ThreadManager::Instance()->SetCurrentThread(nullptr);
}

// A failed RTC_CHECK writes the condition and the streamed text, then ends the process;
// EXPECT_DEATH matches that message.
TEST(ApiShapeDeathTest, FailedCheckStopsTheProcess) {
  const bool no = false;
  EXPECT_DEATH(RTC_CHECK(no) << "profile_string", "Check failed: no profile_string");
}

}  // namespace
