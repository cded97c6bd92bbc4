/*
 * Bridges libwebrtc's encoder calls to the video module. The constructor copies the binding,
 * InitEncode stores the codec settings, and RegisterEncodeCompleteCallback sets the sink that
 * Encode needs. Each Encode checks that the frame is native, records a key-frame request,
 * allocates the output buffer once, and asks the processor to fill request_ with one access unit.
 * A unit that passes the checks is wrapped in image_ with the pacing frame's timing and handed to
 * the callback along with H.264 codec info. Release, SetRates and the loss update change no state.
 */
#include "server/webrtc/AvcEncoderImpl.h"

#include <chrono>
#include <cstdio>

#include "platform/LastError.h"
#include "server/core/VideoProcessor.h"

namespace Sarvon {

std::unique_ptr<AvcEncoderImpl> AvcEncoderImpl::Create(const AvcEncoderBinding& binding) {
  return std::make_unique<AvcEncoderImpl>(binding);
}

AvcEncoderImpl::AvcEncoderImpl(const AvcEncoderBinding& binding) : binding_(binding) {
  std::printf("[H264]NvH264EncoderImpl constructed. ");
}

AvcEncoderImpl::~AvcEncoderImpl() {
  frameBuffer_.reset();
  std::printf("[H264]NvH264EncoderImpl destructed. ");
}

int32_t AvcEncoderImpl::InitEncode(const webrtc::VideoCodec* codecSettings,
                                   int32_t /*numberOfCores*/,
                                   size_t /*maxPayloadSize*/) {
  // A null codecSettings leaves the earlier or default settings in place.
  if (codecSettings)
    codecSettings_ = *codecSettings;
  std::printf("[H264]init h264 encoder. ");
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t AvcEncoderImpl::RegisterEncodeCompleteCallback(webrtc::EncodedImageCallback* callback) {
  // Gives up after 3000 ms with a memory error, leaving callback_ as it was.
  if (!lock_.TryLockFor(std::chrono::milliseconds(3000))) {
    std::printf("[h264] nv h264 register callback failed:%d. ",
                static_cast<int>(platform::GetLastError()));
    return WEBRTC_VIDEO_CODEC_MEMORY;
  }
  platform::TimedMutexLock hold(&lock_);
  callback_ = callback;
  std::printf("[H264]nv h264 encoder registe callback. ");
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t AvcEncoderImpl::Release() {
  std::printf("[H264]nv h264 encoder release. ");
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t AvcEncoderImpl::Encode(const webrtc::VideoFrame& frame,
                               const std::vector<webrtc::VideoFrameType>* frameTypes) {
  if (!lock_.TryLockFor(std::chrono::milliseconds(1000))) {
    std::printf("can not submmit video frame due to locked:%d",
                static_cast<int>(platform::GetLastError()));
    return WEBRTC_VIDEO_CODEC_MEMORY;
  }
  platform::TimedMutexLock hold(&lock_);

  // Only the pacing source's native frames: their picture is in the video module.
  const rtc::scoped_refptr<webrtc::VideoFrameBuffer> buffer = frame.video_frame_buffer();
  // A non-native buffer, such as an I420 frame, does not carry the module's picture, so it is
  // refused before any module call.
  if (!buffer || buffer->type() != webrtc::VideoFrameBuffer::Type::kNative)
    return WEBRTC_VIDEO_CODEC_ERROR;
  // Only the first entry of frameTypes is looked at; a key request sets the flag, and no failed
  // return path below clears it.
  if (frameTypes && !frameTypes->empty() &&
      (*frameTypes)[0] == webrtc::VideoFrameType::kVideoFrameKey)
    keyFramePending_ = true;
  if (!frameBuffer_) {
    // Allocated on the first Encode and reused after that; the module writes each unit into it, so
    // its capacity bounds request_.size.
    frameBuffer_ = common::TryMakeZeroedArray<uint8_t>(kVideoFrameCapacity);
    if (!frameBuffer_)
      return WEBRTC_VIDEO_CODEC_MEMORY;
  }
  if (!binding_.processor)
    return WEBRTC_VIDEO_CODEC_ERROR;
  request_.buffer = frameBuffer_.get();
  // frameKind is read again after the module call, so the module's answer, not this request,
  // decides whether the unit goes out as key or delta.
  request_.frameKind = keyFramePending_ ? kVideoFrameKindKey : kVideoFrameKindDelta;
  request_.size = 0;  // a module that writes nothing leaves no old unit to resend
  // A missing cursorHidden pointer counts as 0; otherwise the flag is loaded once for the whole
  // frame.
  const uint8_t cursorHidden = binding_.cursorHidden ? binding_.cursorHidden->load() : 0;
  if (binding_.processor->GetEncodedFrame(&request_, cursorHidden, binding_.frameArg) != 0)
    return WEBRTC_VIDEO_CODEC_ERROR;
  // With capacity C, only sizes 1 through C pass; a size of 0, one above C, or a null buffer from
  // the module ends the call with an error.
  if (!request_.buffer || request_.size < 1 || request_.size > kVideoFrameCapacity)
    return WEBRTC_VIDEO_CODEC_ERROR;
  // Checked after the module call, so a unit pulled while no callback is registered is dropped,
  // and a pending key request stays pending.
  if (!callback_)
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;

  const bool key = request_.frameKind == kVideoFrameKindKey;
  image_._encodedWidth = static_cast<uint32_t>(request_.width);
  image_._encodedHeight = static_cast<uint32_t>(request_.height);
  image_.SetTimestamp(frame.timestamp());
  image_.ntp_time_ms_ = frame.ntp_time_ms();
  image_.capture_time_ms_ = frame.render_time_ms();
  image_.rotation_ = frame.rotation();
  image_.SetColorSpace(frame.color_space());
  image_.content_type_ = webrtc::VideoContentType::SCREENSHARE;
  image_.timing_.flags = webrtc::VideoSendTiming::kInvalid;
  image_.SetSpatialIndex(0);
  image_.playout_delay_.min_ms = 0;
  image_.playout_delay_.max_ms = 0;
  // EncodedImageBuffer::Create copies the bytes, so the next Encode may overwrite frameBuffer_
  // while this image is still in use downstream.
  image_.SetEncodedData(
      webrtc::EncodedImageBuffer::Create(request_.buffer, static_cast<size_t>(request_.size)));
  image_._frameType =
      key ? webrtc::VideoFrameType::kVideoFrameKey : webrtc::VideoFrameType::kVideoFrameDelta;

  webrtc::CodecSpecificInfo info;
  info.codecType = webrtc::kVideoCodecH264;
  info.codecSpecific.H264.packetization_mode = packetizationMode_;
  info.codecSpecific.H264.temporal_idx = 0;
  info.codecSpecific.H264.base_layer_sync = false;
  info.codecSpecific.H264.idr_frame = key;
  callback_->OnEncodedImage(image_, &info);
  // The pending flag drops only here, after the callback has taken a key unit.
  if (key)
    keyFramePending_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Rate updates are accepted and ignored.
void AvcEncoderImpl::SetRates(const RateControlParameters& /*parameters*/) {}

void AvcEncoderImpl::OnPacketLossRateUpdate(float /*packetLossRate*/) {}

webrtc::VideoEncoder::EncoderInfo AvcEncoderImpl::GetEncoderInfo() const {
  EncoderInfo info;
  // Declaring native-handle support lets libwebrtc pass the pacing source's buffers through
  // unconverted, which the kNative check in Encode relies on.
  info.supports_native_handle = true;
  info.implementation_name = "nvenc";
  info.is_hardware_accelerated = true;
  return info;
}

}  // namespace Sarvon
