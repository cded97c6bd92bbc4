#include "outside/video/ScreenGrabber.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "common/XConnectionWatch.h"

namespace tolvane_video {
namespace {

int Shift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

}  // namespace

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
  common::CloseXConnection(display_, lost_);
  display_ = nullptr;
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
  if (picture->bits_per_pixel != 32) {
    if (picture != image_)
      XDestroyImage(picture);
    return false;
  }
  const int rs = Shift(picture->red_mask), gs = Shift(picture->green_mask),
            bs = Shift(picture->blue_mask);
  const int sw = picture->width, sh = picture->height;
  if (static_cast<int>(columns_.size()) != width || (columns_.size() && columns_.back() >= sw))
    columns_.clear();
  if (columns_.empty()) {
    columns_.resize(width);
    for (int c = 0; c < width; ++c)
      columns_[c] = static_cast<int>(static_cast<int64_t>(c) * sw / width);
  }
  uint8_t* y = i420;
  uint8_t* u = y + static_cast<size_t>(width) * height;
  uint8_t* v = u + static_cast<size_t>(width / 2) * (height / 2);
  for (int r = 0; r < height; ++r) {
    const int sr = static_cast<int>(static_cast<int64_t>(r) * sh / height);
    const auto* row = reinterpret_cast<const uint32_t*>(
        picture->data + static_cast<size_t>(sr) * picture->bytes_per_line);
    uint8_t* yRow = y + static_cast<size_t>(r) * width;
    const bool chromaRow = (r % 2) == 0;
    for (int c = 0; c < width; ++c) {
      const uint32_t p = row[columns_[c]];
      const int R = (p >> rs) & 0xFF, G = (p >> gs) & 0xFF, B = (p >> bs) & 0xFF;
      yRow[c] = static_cast<uint8_t>(((66 * R + 129 * G + 25 * B + 128) >> 8) + 16);
      if (chromaRow && (c % 2) == 0) {
        const size_t i = static_cast<size_t>(r / 2) * (width / 2) + c / 2;
        u[i] = static_cast<uint8_t>(((-38 * R - 74 * G + 112 * B + 128) >> 8) + 128);
        v[i] = static_cast<uint8_t>(((112 * R - 94 * G - 18 * B + 128) >> 8) + 128);
      }
    }
  }
  if (picture != image_)
    XDestroyImage(picture);
  return true;
}

}  // namespace tolvane_video
