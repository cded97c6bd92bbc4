#include "modules/cursor/XFixesCursorSource.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include "platform/LastError.h"

namespace cursor {

namespace {

XFixesCursorImage* AsImage(void* image) { return static_cast<XFixesCursorImage*>(image); }

}  // namespace

XFixesCursorSource::~XFixesCursorSource() {
  EndCapture();
  if (display_ != nullptr) XCloseDisplay(display_);
}

bool XFixesCursorSource::Open() {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) {
    platform::SetLastError(platform::kErrorNotReady);
    return false;
  }
  int eventBase = 0, errorBase = 0;
  if (!XFixesQueryExtension(display_, &eventBase, &errorBase)) {
    XCloseDisplay(display_);
    display_ = nullptr;
    platform::SetLastError(platform::kErrorNotSupported);
    return false;
  }
  return true;
}

bool XFixesCursorSource::GetCursorInfo(bool* hasCursor) {
  EndCapture();
  image_ = XFixesGetCursorImage(display_);
  if (image_ == nullptr) {
    platform::SetLastError(platform::kErrorInvalidHandle);
    return false;
  }
  *hasCursor = AsImage(image_)->width > 0 && AsImage(image_)->height > 0;
  return true;
}

bool XFixesCursorSource::GetIconInfo(IconInfo* info) {
  info->hotspotX = AsImage(image_)->xhot;
  info->hotspotY = AsImage(image_)->yhot;
  info->hasColor = true;  // X cursors are ARGB images
  return true;
}

bool XFixesCursorSource::GetMaskSize(int* width, int* height) {
  *width = AsImage(image_)->width;
  *height = AsImage(image_)->height;
  return true;
}

bool XFixesCursorSource::GetScreenContext() { return display_ != nullptr; }

bool XFixesCursorSource::GetMaskBits(uint32_t* pixels) {
  // A colour cursor's mask is not used; its clear pixels read as set mask bits.
  const int count = AsImage(image_)->width * AsImage(image_)->height;
  for (int i = 0; i < count; ++i)
    pixels[i] = (AsImage(image_)->pixels[i] & 0xFF000000u) == 0 ? 0x00FFFFFFu : 0;
  return true;
}

bool XFixesCursorSource::GetColorBits(uint32_t* pixels) {
  const int count = AsImage(image_)->width * AsImage(image_)->height;
  for (int i = 0; i < count; ++i)
    pixels[i] = Unpremultiply(static_cast<uint32_t>(AsImage(image_)->pixels[i] & 0xFFFFFFFFu));
  return true;
}

void XFixesCursorSource::EndCapture() {
  if (image_ != nullptr) XFree(image_);
  image_ = nullptr;
}

uint32_t XFixesCursorSource::Unpremultiply(uint32_t pixel) {
  const uint32_t alpha = pixel >> 24;
  if (alpha == 0) return 0;
  if (alpha == 255) return pixel;
  uint32_t out = alpha << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t channel = ((pixel >> shift) & 0xFF) * 255;
    channel = (channel + alpha / 2) / alpha;
    out |= (channel > 255 ? 255 : channel) << shift;
  }
  return out;
}

}  // namespace cursor
