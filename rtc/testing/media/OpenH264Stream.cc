/*
 * Wraps one libopenh264 encoder. Open checks the settings, creates and configures a single-layer
 * real-time encoder, and keeps the settings that Encode later uses to lay out the picture.
 * SetBitrate and SetFrameRate retune the open encoder in place. Close tears it down and also runs
 * from the destructor and at the start of Open. Encode returns spans that point into the encoder's
 * own output buffer, and AccessUnitSize totals them.
 */
#include "rtc/testing/media/OpenH264Stream.h"

#include <wels/codec_api.h>

#include <cstring>

namespace rtc {
namespace test {

OpenH264Stream::~OpenH264Stream() {
  Close();
}

// Repeat calls, and calls on a stream that was never opened, return at the null check;
// Uninitialize runs before WelsDestroySVCEncoder frees the object.
void OpenH264Stream::Close() {
  if (!encoder_)
    return;
  encoder_->Uninitialize();
  WelsDestroySVCEncoder(encoder_);
  encoder_ = nullptr;
}

bool OpenH264Stream::Open(const Settings& settings) {
  Close();
  // Sizes must be even because the I420 chroma planes are half width and half height; 1920x1080
  // passes, while 1919x1080 and 8x8 are refused.
  if (settings.width < 16 || settings.height < 16 || settings.width % 2 || settings.height % 2 ||
      settings.fps <= 0 || settings.bitrateBps <= 0)
    return false;
  if (WelsCreateSVCEncoder(&encoder_) != 0 || !encoder_) {
    encoder_ = nullptr;
    return false;
  }
  SEncParamExt p;
  encoder_->GetDefaultParams(&p);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = settings.width;
  p.iPicHeight = settings.height;
  p.iTargetBitrate = settings.bitrateBps;
  // The peak is held at twice the target, e.g. a 20 Mbit/s target gives a 40 Mbit/s ceiling;
  // SetBitrate keeps the same ratio.
  p.iMaxBitrate = settings.bitrateBps * 2;
  p.iRCMode = RC_BITRATE_MODE;
  p.fMaxFrameRate = static_cast<float>(settings.fps);
  p.bEnableFrameSkip = false;
  // An intra period of 0 sets no fixed key-frame interval, so Encode's forceKey is how an IDR is
  // requested.
  p.uiIntraPeriod = 0;
  p.iMultipleThreadIdc = 1;
  p.iSpatialLayerNum = 1;
  p.iTemporalLayerNum = 1;
  p.sSpatialLayers[0].iVideoWidth = settings.width;
  p.sSpatialLayers[0].iVideoHeight = settings.height;
  p.sSpatialLayers[0].fFrameRate = static_cast<float>(settings.fps);
  p.sSpatialLayers[0].iSpatialBitrate = settings.bitrateBps;
  p.sSpatialLayers[0].iMaxSpatialBitrate = settings.bitrateBps * 2;
  p.sSpatialLayers[0].sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  if (encoder_->InitializeExt(&p) != 0) {
    WelsDestroySVCEncoder(encoder_);
    encoder_ = nullptr;
    return false;
  }
  int format = videoFormatI420;
  encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  settings_ = settings;
  return true;
}

bool OpenH264Stream::SetBitrate(int bitrateBps) {
  if (!encoder_ || bitrateBps <= 0)
    return false;
  SBitrateInfo maximum;
  maximum.iLayer = SPATIAL_LAYER_ALL;
  maximum.iBitrate = bitrateBps * 2;
  SBitrateInfo target;
  target.iLayer = SPATIAL_LAYER_ALL;
  target.iBitrate = bitrateBps;
  // The maximum first: a target above the old maximum would be refused.
  if (encoder_->SetOption(ENCODER_OPTION_MAX_BITRATE, &maximum) != 0 ||
      encoder_->SetOption(ENCODER_OPTION_BITRATE, &target) != 0)
    return false;
  // settings_ changes only after both options are accepted.
  settings_.bitrateBps = bitrateBps;
  return true;
}

bool OpenH264Stream::SetFrameRate(int fps) {
  if (!encoder_ || fps <= 0)
    return false;
  float rate = static_cast<float>(fps);
  if (encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &rate) != 0)
    return false;
  settings_.fps = fps;
  return true;
}

bool OpenH264Stream::Encode(const uint8_t* i420,
                            int64_t timestampMs,
                            bool forceKey,
                            std::vector<Span>* pieces,
                            bool* key) {
  pieces->clear();
  *key = false;
  if (!encoder_ || !i420)
    return false;
  const int w = settings_.width;
  const int h = settings_.height;
  SSourcePicture pic;
  std::memset(&pic, 0, sizeof(pic));
  pic.iPicWidth = w;
  pic.iPicHeight = h;
  pic.iColorFormat = videoFormatI420;
  pic.iStride[0] = w;
  pic.iStride[1] = pic.iStride[2] = w / 2;
  pic.pData[0] = const_cast<uint8_t*>(i420);
  // The planes are taken as tightly packed: at 1920x1080, Y is 2,073,600 bytes and U starts right
  // after it, U is 518,400 bytes, and V starts at 2,592,000, for 3,110,400 bytes in all.
  pic.pData[1] = pic.pData[0] + static_cast<size_t>(w) * h;
  pic.pData[2] = pic.pData[1] + static_cast<size_t>(w / 2) * (h / 2);
  pic.uiTimeStamp = timestampMs;
  if (forceKey)
    encoder_->ForceIntraFrame(true);
  SFrameBSInfo info;
  std::memset(&info, 0, sizeof(info));
  if (encoder_->EncodeFrame(&pic, &info) != cmResultSuccess)
    return false;
  // A skipped picture still counts as success, with empty pieces and key false.
  if (info.eFrameType == videoFrameTypeSkip)
    return true;
  *key = info.eFrameType == videoFrameTypeIDR;
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    size_t size = 0;
    // A layer's NAL units lie back to back in pBsBuf, so one span of their summed lengths covers
    // the layer; a layer with no bytes adds no span.
    for (int n = 0; n < layer.iNalCount; ++n)
      size += layer.pNalLengthInByte[n];
    if (size)
      pieces->push_back(Span{layer.pBsBuf, size});
  }
  return true;
}

size_t AccessUnitSize(const std::vector<OpenH264Stream::Span>& pieces) {
  size_t total = 0;
  for (const auto& piece : pieces)
    total += piece.size;
  return total;
}

}  // namespace test
}  // namespace rtc
