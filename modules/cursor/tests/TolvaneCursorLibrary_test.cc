// The shipped library, loaded (dlopen) from the install folder, reading a cursor that the test
// sets on the root window of its own Xvfb.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/CursorModuleApi.h"
#include "modules/cursor/tests/SyntheticCursorSource.h"
#include "platform/Module.h"
#include "tests/support/Wait.h"
#include "tests/support/XvfbServer.h"

// Last: the X headers define macros (None, Status, Bool) that clash with the others.
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>

// After a lost connection Xlib's error path leaves the display unlocked before the call that met
// it (an XFixes request, or XPending) unlocks it again; ThreadSanitizer reports that double unlock
// inside libXfixes and libX11, not in this library.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "mutex:libXfixes.so.3\nmutex:libX11.so.6\n";
}

namespace testing_cursor {
namespace {

class ShippedCursorLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = platform::Module::Load(TOLVANE_BIN_DIR "/TolvaneCursor.dll");
    ASSERT_TRUE(library_.IsLoaded());
    auto init = library_.FindFunction<InitSarvonCursorFn>("InitSarvonCursor");
    ASSERT_NE(init, nullptr);
    ASSERT_NE(library_.Find("UninitSarvonCursor"), nullptr);
    api_.version = 100;
    ASSERT_NE(init(&api_), nullptr);
    api_.SetCallback(&callbacks_, this);
    frame_.data = image_.data();
  }

  void TearDown() override {
    if (display_ != nullptr)
      XCloseDisplay(display_);
    library_.Close();
    xvfb_.Stop();
  }

  // Starts the X server (again on its own number after a Stop) and sets an ARGB cursor (straight
  // alpha given, premultiplied for X) on the root window, under the pointer.
  void SetRootCursor(int width,
                     int height,
                     int hotspotX,
                     int hotspotY,
                     const std::vector<uint32_t>& pixels) {
    std::string error;
    ASSERT_TRUE(xvfb_.Start(&error)) << error;
    setenv("DISPLAY", xvfb_.Display().c_str(), 1);
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    XcursorImage* image = XcursorImageCreate(width, height);
    image->xhot = hotspotX;
    image->yhot = hotspotY;
    for (int i = 0; i < width * height; ++i) {
      const uint32_t a = pixels[i] >> 24;
      uint32_t premultiplied = a << 24;
      for (int shift = 0; shift < 24; shift += 8)
        premultiplied |= ((((pixels[i] >> shift) & 0xFF) * a + 127) / 255) << shift;
      image->pixels[i] = premultiplied;
    }
    const Cursor cursor = XcursorImageLoadCursor(display_, image);
    XcursorImageDestroy(image);
    XDefineCursor(display_, DefaultRootWindow(display_), cursor);
    XSync(display_, False);
  }

  platform::Module library_;
  CursorModuleApi api_{};
  testing_support::XvfbServer xvfb_;
  Display* display_ = nullptr;
  std::vector<uint8_t> image_ = std::vector<uint8_t>(kCursorImageCapacity);
  CursorFrame frame_{};
  std::vector<int> errors_;

 private:
  static void OnError(int code, const char*, void* user) {
    static_cast<ShippedCursorLibrary*>(user)->errors_.push_back(code);
  }
  static void Unused(void*) {}
  const CursorModuleCallbacks callbacks_{&OnError, &Unused};
};

TEST_F(ShippedCursorLibrary, ReadsTheRootCursorPixelForPixel) {
  const uint32_t R = 0xFFFF0000, G = 0xFF00FF00, B = 0xFF0000FF, K = 0xFF000000, W = 0xFFFFFFFF;
  const uint32_t h = 0x80FFFFFF, k = 0x80000000, _ = 0;
  const std::vector<uint32_t> pixels = {
      K, _, _, _, _, _, _, _, K, K, _, _, _, _, _, _, K, W, K, _, _, _, R, _,
      K, W, W, K, _, _, G, _, K, W, W, W, K, _, B, _, K, K, h, k, _, _, _, _,
  };
  ASSERT_NO_FATAL_FAILURE(SetRootCursor(8, 6, 3, 2, pixels));
  ASSERT_EQ(api_.OpenCursorCapture(0), 0);
  ASSERT_EQ(api_.CaptureCursor(&frame_), 0);
  EXPECT_EQ(frame_.type, kCursorPngImage);
  EXPECT_EQ(frame_.width, 8);
  EXPECT_EQ(frame_.height, 6);
  EXPECT_EQ(frame_.hotspot_x, 3);
  EXPECT_EQ(frame_.hotspot_y, 2);
  std::vector<uint32_t> decoded;
  ASSERT_TRUE(DecodePng(frame_.data, frame_.length, 8, 6, &decoded));
  EXPECT_EQ(decoded, pixels);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ShippedCursorLibrary, AnInvisibleCursorHasNoImage) {
  ASSERT_NO_FATAL_FAILURE(SetRootCursor(4, 4, 1, 1, std::vector<uint32_t>(16, 0)));
  ASSERT_EQ(api_.OpenCursorCapture(0), 0);
  ASSERT_EQ(api_.CaptureCursor(&frame_), 0);
  EXPECT_EQ(frame_.type, kCursorTransparent);
  EXPECT_EQ(frame_.width, 4);
  EXPECT_EQ(frame_.hotspot_x, 1);
  EXPECT_EQ(frame_.length, 0);
}

// The image is read again only after the X server reports a new cursor: a cursor set after a
// capture must still come out (with the capture that reads the report, at the latest the next),
// and captures of an unchanged cursor go on giving it.
TEST_F(ShippedCursorLibrary, ReadsACursorSetAfterACapture) {
  const std::vector<uint32_t> red(4, 0xFFFF0000), blue(9, 0xFF0000FF);
  ASSERT_NO_FATAL_FAILURE(SetRootCursor(2, 2, 0, 0, red));
  ASSERT_EQ(api_.OpenCursorCapture(0), 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(api_.CaptureCursor(&frame_), 0);
    EXPECT_EQ(frame_.width, 2);
  }
  XcursorImage* image = XcursorImageCreate(3, 3);
  image->xhot = 1;
  image->yhot = 2;
  for (int i = 0; i < 9; ++i)
    image->pixels[i] = blue[i];
  const Cursor cursor = XcursorImageLoadCursor(display_, image);
  XcursorImageDestroy(image);
  XDefineCursor(display_, DefaultRootWindow(display_), cursor);
  XSync(display_, False);

  EXPECT_TRUE(testing_support::WaitUntil(
      [this] { return api_.CaptureCursor(&frame_) == 0 && frame_.width == 3; }, 5000));
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(api_.CaptureCursor(&frame_), 0);
    std::vector<uint32_t> decoded;
    ASSERT_TRUE(DecodePng(frame_.data, frame_.length, 3, 3, &decoded));
    EXPECT_EQ(decoded, blue);
    EXPECT_EQ(frame_.hotspot_x, 1);
    EXPECT_EQ(frame_.hotspot_y, 2);
  }
  EXPECT_TRUE(errors_.empty());
}

// A lost X server fails the capture with an error report instead of ending the process, and
// the capture after the server is back reads its cursor again.
TEST_F(ShippedCursorLibrary, SurvivesTheXServerGoingAndComingBack) {
  const std::vector<uint32_t> red(4, 0xFFFF0000), blue(4, 0xFF0000FF);
  ASSERT_NO_FATAL_FAILURE(SetRootCursor(2, 2, 0, 0, red));
  ASSERT_EQ(api_.OpenCursorCapture(0), 0);
  ASSERT_EQ(api_.CaptureCursor(&frame_), 0);
  const int number = xvfb_.Number();
  XCloseDisplay(display_);
  display_ = nullptr;
  xvfb_.Stop();

  EXPECT_EQ(api_.CaptureCursor(&frame_), -1);
  EXPECT_EQ(errors_, std::vector<int>{kCursorErrorInfo});
  EXPECT_EQ(frame_.width, 2) << "the frame keeps the last good capture";

  ASSERT_NO_FATAL_FAILURE(SetRootCursor(2, 2, 1, 1, blue));
  ASSERT_EQ(xvfb_.Number(), number) << "the library reconnects to the display it was given";
  ASSERT_EQ(api_.CaptureCursor(&frame_), 0);
  std::vector<uint32_t> decoded;
  ASSERT_TRUE(DecodePng(frame_.data, frame_.length, 2, 2, &decoded));
  EXPECT_EQ(decoded, blue);
  EXPECT_EQ(frame_.hotspot_x, 1);
}

TEST_F(ShippedCursorLibrary, WithoutADisplayCapturesFail) {
  setenv("DISPLAY", ":65000", 1);  // no server there
  ASSERT_EQ(api_.OpenCursorCapture(0), 0);
  EXPECT_EQ(api_.CaptureCursor(&frame_), -1);
  EXPECT_TRUE(errors_.empty());
}

}  // namespace
}  // namespace testing_cursor
