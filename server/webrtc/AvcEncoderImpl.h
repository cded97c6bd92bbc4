// The encoder libwebrtc's video send stream drives for the server's video track. It does not
// encode: for each pacing frame (a native TextureBuffer) it asks the video module, through the
// VideoProcessor, for the next finished H.264 access unit and hands it on as an EncodedImage.
// Rate control, size and frame rate belong to the module; SetRates changes nothing.
//
// A key-frame request stays pending until a key frame is actually handed on: a token on which
// the module gives no frame, or a delta frame, asks again on the next token.
//
// Threads: every operation runs on libwebrtc's encoder queue; lock_ serialises Encode and
// RegisterEncodeCompleteCallback (waits of 1000 and 3000 ms) and guards everything below it.
// cursorHidden is read once per frame. Owner: libwebrtc (made through the encoder factory).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/VideoModuleApi.h"
#include "common/ZeroedArray.h"
#include "platform/TimedMutex.h"
#include "server/webrtc/AvcEncoder.h"
#include "server/webrtc/AvcEncoderBinding.h"

namespace Sarvon {

class AvcEncoderImpl : public AvcEncoder {
 public:
  static std::unique_ptr<AvcEncoderImpl> Create(const AvcEncoderBinding& binding);
  explicit AvcEncoderImpl(const AvcEncoderBinding& binding);
  ~AvcEncoderImpl() override;
  AvcEncoderImpl(const AvcEncoderImpl&) = delete;
  AvcEncoderImpl& operator=(const AvcEncoderImpl&) = delete;

  int32_t InitEncode(const webrtc::VideoCodec* codecSettings,
                     int32_t numberOfCores,
                     size_t maxPayloadSize) override;
  int32_t RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) override;
  int32_t Release() override;
  // 0 with one image handed on; -1 without (no native frame, no unit from the module, a unit of
  // a bad size); -3 when the lock could not be taken in 1000 ms; -7 with no callback registered.
  int32_t Encode(const webrtc::VideoFrame& frame,
                 const std::vector<webrtc::VideoFrameType>* frameTypes) override;
  void SetRates(const RateControlParameters& parameters) override;
  void OnPacketLossRateUpdate(float packetLossRate) override;
  EncoderInfo GetEncoderInfo() const override;

 private:
  platform::TimedMutex lock_;
  EncodeRequest request_{};
  common::ZeroedArray<uint8_t> frameBuffer_;  // kVideoFrameCapacity bytes, at first Encode
  const AvcEncoderBinding binding_;
  webrtc::VideoCodec codecSettings_;  // kept, not used
  const webrtc::H264PacketizationMode packetizationMode_ =
      webrtc::H264PacketizationMode::NonInterleaved;
  webrtc::EncodedImageCallback* callback_ = nullptr;
  webrtc::EncodedImage image_;
  bool keyFramePending_ = false;
};

}  // namespace Sarvon
