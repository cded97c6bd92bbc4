/*
 * Opens an X display connection only if the server offers XTEST, copies the root window into a
 * QImage pixel by pixel through the image's channel masks, and fakes pointer input. Open is the
 * only constructor path; the destructor closes the connection.
 */
#include "updater/window/tests/XScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace updater {
namespace {

// The 8-bit value of one colour channel of a TrueColor pixel.
int Channel(unsigned long pixel, unsigned long mask) {
  // __builtin_ctzl is undefined for zero, so a missing channel reads as 0.
  if (mask == 0)
    return 0;
  const int shift = __builtin_ctzl(mask);
  const unsigned long top = mask >> shift;
  // Scales the channel to 0..255. With mask 0xff00 the shift is 8 and top 255, so pixel 0x12ab34
  // gives 0xab; a 5-bit channel at 31 gives 31*255/31 = 255.
  return static_cast<int>(((pixel & mask) >> shift) * 255 / top);
}

}  // namespace

std::unique_ptr<XScreen> XScreen::Open(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr)
    return nullptr;
  int event = 0, error = 0, major = 0, minor = 0;
  // Without XTEST, Click could not work, so no object is made.
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    return nullptr;
  }
  return std::unique_ptr<XScreen>(new XScreen(d));
}

XScreen::~XScreen() {
  XCloseDisplay(display_);
}

QImage XScreen::Grab() {
  const Window root = DefaultRootWindow(display_);
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display_, root, &attributes))
    return QImage();
  XImage* shot = XGetImage(display_, root, 0, 0, static_cast<unsigned>(attributes.width),
                           static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (shot == nullptr)
    return QImage();
  QImage image(attributes.width, attributes.height, QImage::Format_RGB32);
  for (int y = 0; y < attributes.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long pixel = XGetPixel(shot, x, y);
      line[x] = qRgb(Channel(pixel, shot->red_mask), Channel(pixel, shot->green_mask),
                     Channel(pixel, shot->blue_mask));
    }
  }
  // The pixels are already copied into the QImage, so the XImage is freed here.
  XDestroyImage(shot);
  return image;
}

bool XScreen::Click(const QPoint& at) {
  // The && chain sends no button events if the pointer move fails.
  const bool sent = XTestFakeMotionEvent(display_, -1, at.x(), at.y(), CurrentTime) &&
                    XTestFakeButtonEvent(display_, 1, True, CurrentTime) &&
                    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  // Waits until the server has processed the events before returning.
  XSync(display_, False);
  return sent;
}

}  // namespace updater
