/*
 * Wraps a libopenh264 decoder. The constructor creates it and initialises it for AVC bitstreams,
 * and it leaves decoder_ null on any failure, so every later Decode returns false. Decode feeds
 * one access unit without delay and copies the output planes, row by row, into tightly packed I420
 * buffers.
 */
#include "rtc/testing/media/OpenH264Decoder.h"

#include <wels/codec_api.h>

#include <cstring>

namespace rtc {
namespace test {

OpenH264Decoder::OpenH264Decoder() {
  if (WelsCreateDecoder(&decoder_) != 0 || !decoder_) {
    decoder_ = nullptr;
    return;
  }
  SDecodingParam param;
  // Zeroed parameters leave every setting at zero except the bitstream type.
  std::memset(&param, 0, sizeof(param));
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (decoder_->Initialize(&param) != 0) {
    WelsDestroyDecoder(decoder_);
    decoder_ = nullptr;
  }
}

OpenH264Decoder::~OpenH264Decoder() {
  if (decoder_) {
    decoder_->Uninitialize();
    WelsDestroyDecoder(decoder_);
  }
}

bool OpenH264Decoder::Decode(const uint8_t* data, size_t size, Picture* picture) {
  if (!decoder_ || !data || size == 0)
    return false;
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info;
  std::memset(&info, 0, sizeof(info));
  if (decoder_->DecodeFrameNoDelay(data, static_cast<int>(size), planes, &info) != dsErrorFree)
    return false;
  // In libopenh264, a status of 1 means a picture is ready; otherwise the data was only buffered.
  if (info.iBufferStatus != 1)
    return false;
  const int w = info.UsrData.sSystemBuffer.iWidth;
  const int h = info.UsrData.sSystemBuffer.iHeight;
  const int strideY = info.UsrData.sSystemBuffer.iStride[0];
  const int strideC = info.UsrData.sSystemBuffer.iStride[1];
  picture->width = w;
  picture->height = h;
  // For example, 640x360 gives 230400 luma bytes and 57600 bytes for each chroma plane.
  picture->y.resize(static_cast<size_t>(w) * h);
  picture->u.resize(static_cast<size_t>(w / 2) * (h / 2));
  picture->v.resize(picture->u.size());
  // Rows are copied one at a time because the decoder's stride can be wider than the picture.
  for (int r = 0; r < h; ++r)
    std::memcpy(&picture->y[static_cast<size_t>(r) * w],
                planes[0] + static_cast<size_t>(r) * strideY, w);
  for (int r = 0; r < h / 2; ++r) {
    std::memcpy(&picture->u[static_cast<size_t>(r) * (w / 2)],
                planes[1] + static_cast<size_t>(r) * strideC, w / 2);
    std::memcpy(&picture->v[static_cast<size_t>(r) * (w / 2)],
                planes[2] + static_cast<size_t>(r) * strideC, w / 2);
  }
  return true;
}

}  // namespace test
}  // namespace rtc
