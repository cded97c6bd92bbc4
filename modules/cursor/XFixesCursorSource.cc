#include "modules/cursor/XFixesCursorSource.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

#include <set>

#include "platform/LastError.h"
#include "platform/Mutex.h"

namespace cursor {

namespace {

XFixesCursorImage* AsImage(void* image) {
  return static_cast<XFixesCursorImage*>(image);
}

// Xlib's I/O error handler is one per process and by default ends it. Ours returns for the
// connections of this library, so that Xlib goes on to their exit handler, and hands every other
// connection to the handler that was there before.
platform::Mutex connectionsLock;
std::set<Display*> connections GUARDED_BY(connectionsLock);
XIOErrorHandler previousHandler GUARDED_BY(connectionsLock) = nullptr;

int OnIoError(Display* display) {
  XIOErrorHandler previous = nullptr;
  {
    platform::MutexLock guard(&connectionsLock);
    if (connections.count(display) != 0)
      return 0;
    previous = previousHandler;  // written by Track on another thread
  }
  return previous != nullptr ? previous(display) : 0;
}

void Track(Display* display) {
  platform::MutexLock guard(&connectionsLock);
  if (connections.empty()) {
    XIOErrorHandler previous = XSetIOErrorHandler(&OnIoError);
    if (previous != &OnIoError)
      previousHandler = previous;
  }
  connections.insert(display);
}

void Untrack(Display* display) {
  platform::MutexLock guard(&connectionsLock);
  connections.erase(display);
}

}  // namespace

XFixesCursorSource::~XFixesCursorSource() {
  Disconnect();
}

bool XFixesCursorSource::Open() {
  return Connect();
}

bool XFixesCursorSource::Connect() {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) {
    platform::SetLastError(platform::kErrorNotReady);
    return false;
  }
  lost_ = false;
  ++connections_;
  Track(display_);
  XSetIOErrorExitHandler(
      display_, [](Display*, void* self) { static_cast<XFixesCursorSource*>(self)->lost_ = true; },
      this);
  int eventBase = 0, errorBase = 0;
  if (!XFixesQueryExtension(display_, &eventBase, &errorBase)) {
    Disconnect();
    platform::SetLastError(platform::kErrorNotSupported);
    return false;
  }
  eventBase_ = eventBase;
  XFixesSelectCursorInput(display_, DefaultRootWindow(display_), XFixesDisplayCursorNotifyMask);
  return true;
}

void XFixesCursorSource::Disconnect() {
  ReleaseImage();
  if (display_ == nullptr)
    return;
  XCloseDisplay(display_);
  Untrack(display_);
  display_ = nullptr;
}

bool XFixesCursorSource::GetCursorInfo(bool* hasCursor) {
  // After a lost connection, try the X server again.
  if (lost_ || display_ == nullptr) {
    Disconnect();
    if (!Connect())
      return false;
  }
  // Reading the events also finds a connection the X server closed.
  if (CursorChanged() || lost_)
    ReleaseImage();
  if (image_ == nullptr && !lost_)
    image_ = XFixesGetCursorImage(display_);
  if (image_ == nullptr || lost_) {
    platform::SetLastError(platform::kErrorInvalidHandle);
    return false;
  }
  *hasCursor = AsImage(image_)->width > 0 && AsImage(image_)->height > 0;
  return true;
}

bool XFixesCursorSource::CursorChanged() {
  bool changed = false;
  while (!lost_ && XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    changed = changed || event.type == eventBase_ + XFixesCursorNotify;
  }
  return changed;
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

bool XFixesCursorSource::GetScreenContext() {
  return display_ != nullptr;
}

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

bool XFixesCursorSource::GetShapeSerial(uint64_t* serial) {
  // A new X server counts its serials from the start again: the connection tells them apart.
  *serial = connections_ << 32 | (AsImage(image_)->cursor_serial & 0xFFFFFFFFu);
  return true;
}

void XFixesCursorSource::EndCapture() {}

void XFixesCursorSource::ReleaseImage() {
  if (image_ != nullptr)
    XFree(image_);
  image_ = nullptr;
}

uint32_t XFixesCursorSource::Unpremultiply(uint32_t pixel) {
  const uint32_t alpha = pixel >> 24;
  if (alpha == 0)
    return 0;
  if (alpha == 255)
    return pixel;
  uint32_t out = alpha << 24;
  for (int shift = 0; shift < 24; shift += 8) {
    uint32_t channel = ((pixel >> shift) & 0xFF) * 255;
    channel = (channel + alpha / 2) / alpha;
    out |= (channel > 255 ? 255 : channel) << shift;
  }
  return out;
}

}  // namespace cursor
