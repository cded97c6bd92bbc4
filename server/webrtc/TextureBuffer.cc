/*
 * Creates a reference-counted TextureBuffer from a handle and a width and height.
 */
#include "server/webrtc/TextureBuffer.h"

namespace Sarvon {

rtc::scoped_refptr<TextureBuffer> TextureBuffer::Create(void* handle, int width, int height) {
  return rtc::make_ref_counted<TextureBuffer>(handle, width, height);
}

}  // namespace Sarvon
