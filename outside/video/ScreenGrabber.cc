#include "outside/video/ScreenGrabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "common/XConnectionWatch.h"

namespace tolvane_video {

ScreenGrabber::ScreenGrabber() = default;

ScreenGrabber::~ScreenGrabber() {
  Close();
}

bool ScreenGrabber::Open() {
  if (display_)
    return true;
  display_ = XOpenDisplay(nullptr);
  if (!display_)
    return false;
  lost_ = false;
  common::WatchXConnection(display_, &lost_);
  root_ = DefaultRootWindow(display_);
  int major = 0, minor = 0;
  Bool pixmaps = False;
  useShm_ = XShmQueryVersion(display_, &major, &minor, &pixmaps) == True;
  if (!MakeImage()) {
    Close();
    return false;
  }
  return true;
}

struct ScreenGrabber::Segment {
  XShmSegmentInfo info{};
};

bool ScreenGrabber::MakeImage() {
  FreeImage();
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, root_, &attributes) || lost_)
    return false;
  rootWidth_ = attributes.width;
  rootHeight_ = attributes.height;
  if (!useShm_)
    return true;
  segment_ = std::make_unique<Segment>();
  XShmSegmentInfo& info = segment_->info;
  info.shmid = -1;
  image_ = XShmCreateImage(display_, attributes.visual, attributes.depth, ZPixmap, nullptr, &info,
                           rootWidth_, rootHeight_);
  if (image_) {
    info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image_->bytes_per_line) * image_->height,
                        IPC_CREAT | 0600);
  }
  if (info.shmid >= 0) {
    info.shmaddr = static_cast<char*>(shmat(info.shmid, nullptr, 0));
    info.readOnly = False;
    if (info.shmaddr == reinterpret_cast<char*>(-1))
      info.shmaddr = nullptr;
  }
  if (info.shmaddr && XShmAttach(display_, &info)) {
    XSync(display_, False);
    shmAttached_ = !lost_;
  }
  // Marked for removal now: the segment goes when both sides have detached.
  if (info.shmid >= 0)
    shmctl(info.shmid, IPC_RMID, nullptr);
  if (shmAttached_) {
    image_->data = info.shmaddr;
    return true;
  }
  // No shared memory after all: XGetImage from now on.
  if (info.shmaddr)
    shmdt(info.shmaddr);
  if (image_)
    XDestroyImage(image_);
  image_ = nullptr;
  segment_.reset();
  useShm_ = false;
  return !lost_;
}

void ScreenGrabber::FreeImage() {
  if (!image_)
    return;
  if (shmAttached_) {
    if (!lost_)
      XShmDetach(display_, &segment_->info);
    shmdt(segment_->info.shmaddr);
    shmAttached_ = false;
  }
  image_->data = nullptr;
  XDestroyImage(image_);
  image_ = nullptr;
  segment_.reset();
}

void ScreenGrabber::Close() {
  if (!display_)
    return;
  FreeImage();
  common::CloseXConnection(display_);
  display_ = nullptr;
}

// libyuv's "ARGB" is B, G, R, A in memory: a 32-bit pixel with red in 0xFF0000 on a
// little-endian machine; "ABGR" has red in 0xFF.
bool ScreenGrabber::Convert(const XImage& picture, int width, int height, uint8_t* i420) {
  if (picture.bits_per_pixel != 32 || picture.byte_order != LSBFirst ||
      picture.green_mask != 0xFF00)
    return false;
  const bool redHigh = picture.red_mask == 0xFF0000 && picture.blue_mask == 0xFF;
  if (!redHigh && !(picture.red_mask == 0xFF && picture.blue_mask == 0xFF0000))
    return false;
  const auto* source = reinterpret_cast<const uint8_t*>(picture.data);
  int stride = picture.bytes_per_line;
  if (picture.width != width || picture.height != height) {
    scaled_.resize(static_cast<size_t>(width) * height * 4);
    if (libyuv::ARGBScale(source, stride, picture.width, picture.height, scaled_.data(), width * 4,
                          width, height, libyuv::kFilterBilinear) != 0)
      return false;
    source = scaled_.data();
    stride = width * 4;
  } else if (!scaled_.empty()) {
    std::vector<uint8_t>().swap(scaled_);  // no longer scaled: its memory goes back
  }
  uint8_t* y = i420;
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
  const auto convert = redHigh ? &libyuv::ARGBToI420 : &libyuv::ABGRToI420;
  return convert(source, stride, y, width, u, width / 2, v, width / 2, width, height) == 0;
}

bool ScreenGrabber::Fill(int width, int height, uint8_t* i420) {
  if (!display_ && !Open())
    return false;
  XImage* picture = nullptr;
  if (useShm_ && image_) {
    if (!XShmGetImage(display_, root_, image_, 0, 0, AllPlanes) || lost_) {
      // The root's size may have changed: make the image anew once.
      if (lost_ || !MakeImage() || !image_ ||
          !XShmGetImage(display_, root_, image_, 0, 0, AllPlanes) || lost_) {
        Close();
        return false;
      }
    }
    picture = image_;
  } else {
    picture = XGetImage(display_, root_, 0, 0, rootWidth_, rootHeight_, AllPlanes, ZPixmap);
    if (!picture || lost_) {
      if (picture)
        XDestroyImage(picture);
      Close();
      return false;
    }
  }
  const bool converted = Convert(*picture, width, height, i420);
  if (picture != image_)
    XDestroyImage(picture);
  return converted;
}

}  // namespace tolvane_video
