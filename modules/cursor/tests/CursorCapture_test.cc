// Capturing the cursor: each kind of cursor to its exact RGBA pixels, the frame types, the
// error steps with their codes, and the one-report-in-10-seconds limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>

#include "modules/cursor/tests/CursorFixture.h"

namespace testing_cursor {
namespace {

using ::testing::HasSubstr;

// One monochrome shape: rows of characters for the input masks and for the expected pixels, read
// by the fixture's SetMonochrome and ExpectedPixels. The name becomes the test's suffix.
struct MonochromeCase {
  const char* name;
  std::vector<std::string> input;
  std::vector<std::string> expected;
};

// gtest prints parameters through PrintTo; without it a failure would dump the struct's raw bytes.
void PrintTo(const MonochromeCase& c, std::ostream* out) {
  *out << c.name;
}

class MonochromeTest : public CursorTest, public ::testing::WithParamInterface<MonochromeCase> {};

TEST_P(MonochromeTest, PixelsFollowTheMasks) {
  const MonochromeCase& c = GetParam();
  SetMonochrome(cursor_.get(), c.input);
  // A non-zero hotspot, so a hotspot that is dropped or swapped fails the checks below.
  cursor_->icon.hotspotX = 2;
  cursor_->icon.hotspotY = 1;
  const std::vector<uint32_t> pixels = CaptureImage();
  EXPECT_EQ(frame_.width, static_cast<int>(c.input[0].size()));
  // The monochrome mask stacks AND rows over XOR rows, so it has twice as many rows as the frame
  // reports.
  EXPECT_EQ(frame_.height, static_cast<int>(c.input.size())) << "half the mask's height";
  EXPECT_EQ(frame_.hotspot_x, 2);
  EXPECT_EQ(frame_.hotspot_y, 1);
  EXPECT_EQ(pixels, ExpectedPixels(c.expected));
}

// Trace of InvertAndBlack: the masks give black at both ends of the top row, with the inverting
// flag set. The outline pass then whitens the clear neighbours of both blacks, the plain one on
// the right as well as the inverted one on the left. The bottom row touches no black and stays
// clear.
INSTANTIATE_TEST_SUITE_P(
    Cursors,
    MonochromeTest,
    ::testing::Values(
        // An I-beam: inverting pixels become black with a white outline on their clear side.
        MonochromeCase{"IBeam",
                       {".....", "..I..", "..I..", "..I..", "....."},
                       {"..W..", ".WBW.", ".WBW.", ".WBW.", "..W.."}},
        // Without inverting pixels, opaque white and black show as they are, unoutlined.
        MonochromeCase{"ArrowLike",
                       {"B....", "BW...", "BWW..", "BBBB.", "....."},
                       {"B....", "BW...", "BWW..", "BBBB.", "....."}},
        // With inverting pixels, other opaque black is outlined the same way.
        MonochromeCase{"InvertAndBlack", {"I...B", ".....", "....."}, {"BW.WB", "W...W", "....."}},
        // Pixels turned white do not spread the outline further.
        MonochromeCase{"InvertAtTheEdge", {"I..", "...", "..."}, {"BW.", "W..", "..."}},
        MonochromeCase{"OnlyInverting", {"II", "II"}, {"BB", "BB"}}),
    [](const ::testing::TestParamInfo<MonochromeCase>& info) {
      // Names the cases, as in Cursors/MonochromeTest.PixelsFollowTheMasks/IBeam.
      return std::string(info.param.name);
    });

TEST_F(CursorTest, ColorWithAlphaKeepsItsPixels) {
  // An arrow-like colour cursor: clear background, a soft edge, opaque body.
  const std::vector<uint32_t> pixels = {0x00000000, 0xFF000000, 0x80FFFFFF, 0x00000000,
                                        0x00000000, 0xFF000000, 0xFFFFFFFF, 0x40102030,
                                        0x00000000, 0xFF000000, 0xFF000000, 0xFF000000};
  SetColor(4, 3, pixels, 1, 0);
  // These pixels have alpha, so they must come back unchanged through the PNG round trip,
  // including the partial alphas 0x80 and 0x40.
  EXPECT_EQ(CaptureImage(), pixels);
  EXPECT_EQ(frame_.width, 4);
  EXPECT_EQ(frame_.height, 3);
  EXPECT_EQ(frame_.hotspot_x, 1);
  EXPECT_EQ(frame_.hotspot_y, 0);
}

TEST_F(CursorTest, ColorWithoutAlphaMakesBlackClearAndTheRestOpaque) {
  // No pixel has alpha, so the expectation follows OpaqueColoredPixels: 0x010101 has colour and
  // becomes 0xFF010101, while 0x000000 stays 0 and clear.
  SetColor(3, 2, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x000000, 0x010101});
  EXPECT_EQ(CaptureImage(),
            (std::vector<uint32_t>{0, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0, 0xFF010101}));
}

TEST_F(CursorTest, OnlyTheImageBytesAreWritten) {
  SetColor(2, 2, {0xFF112233, 0, 0, 0xFF445566});
  CaptureImage();
  ASSERT_GT(frame_.length, 0);
  // The byte just after the PNG and the buffer's last byte must still hold the 0xCC fill, so
  // exactly length bytes were copied.
  EXPECT_EQ(image_[frame_.length], 0xCC);
  EXPECT_EQ(image_.back(), 0xCC);
}

TEST_F(CursorTest, AHiddenCursorIsTypeThree) {
  SetColor(2, 2, {0xFF112233, 0, 0, 0xFF445566}, 1, 1);
  CaptureImage();
  cursor_->hasCursor = false;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(module_.CaptureCursor(&frame_), 0);
  // Compared exactly, trailing space included.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "can not cap cursor 2\nget a transparent cursor \n");
  // The previous 2x2 capture had hotspot 1,1, yet width and hotspot now read 0: a hidden cursor
  // clears the frame. It is not an error, so errors_ stays empty.
  EXPECT_EQ(frame_.type, kCursorNoCursor);
  EXPECT_EQ(frame_.length, 0);
  EXPECT_EQ(frame_.width, 0);
  EXPECT_EQ(frame_.hotspot_x, 0);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(CursorTest, ACursorWithoutVisiblePixelsIsTypeFour) {
  // Both the colour and the monochrome path must give type four, and unlike type three the size
  // and hotspot are still reported.
  for (bool monochrome : {false, true}) {
    if (monochrome)
      SetMonochrome(cursor_.get(), {"...", "..."});
    else
      SetColor(3, 2, std::vector<uint32_t>(6, 0));
    cursor_->icon.hotspotX = 1;
    cursor_->icon.hotspotY = 1;
    EXPECT_EQ(module_.CaptureCursor(&frame_), 0);
    EXPECT_EQ(frame_.type, kCursorTransparent) << monochrome;
    EXPECT_EQ(frame_.width, 3);
    EXPECT_EQ(frame_.height, 2);
    EXPECT_EQ(frame_.hotspot_x, 1);
    EXPECT_EQ(frame_.length, 0);
  }
}

TEST_F(CursorTest, APngLargerThanTheCallersBufferGivesAnEmptyFrame) {
  // 1024 x 1024 of noise: its PNG is far beyond 262,144 bytes.
  std::mt19937 random(7);
  std::vector<uint32_t> noise(1024 * 1024);
  for (uint32_t& pixel : noise)
    pixel = random() | 0xFF000000u;
  SetColor(1024, 1024, noise);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(module_.CaptureCursor(&frame_), 0);
  const std::string console = ::testing::internal::GetCapturedStdout();
  // err 1 is PngEncoder::kTooLarge.
  EXPECT_THAT(console, HasSubstr("save png err 1 - "));
  EXPECT_THAT(console, HasSubstr("invalid cursor , size 0 \n"));
  // The call still returns 0: an image too large to encode yields an empty frame, not a capture
  // error.
  EXPECT_EQ(frame_.type, kCursorNoValidImage);
  EXPECT_EQ(frame_.length, 0);
  EXPECT_EQ(frame_.width, 0);
}

// A source with shape serials: the same serial hands out the kept bytes without reading the
// cursor again (also after a hidden spell); a new serial reads and encodes the new shape.
TEST_F(CursorTest, AShapeIsEncodedOncePerSerial) {
  const std::vector<uint32_t> first = {0xFF112233, 0, 0, 0xFF445566};
  SetColor(2, 2, first, 1, 0);
  cursor_->hasSerial = true;
  cursor_->serial = 7;
  EXPECT_EQ(CaptureImage(), first);
  // The bytes of the first encoding, which the later captures of serial 7 must repeat exactly.
  const std::vector<uint8_t> bytes(image_.begin(), image_.begin() + frame_.length);
  // Serial 7 is captured visible, then hidden, then visible again. Each pass resets the frame and
  // refills the buffer with 0xCC, so bytes left by an earlier capture cannot pass the comparison.
  for (bool hidden : {false, true, false}) {
    cursor_->hasCursor = !hidden;
    frame_ = CursorFrame{};
    std::fill(image_.begin(), image_.end(), 0xCC);
    frame_.data = image_.data();
    ASSERT_EQ(module_.CaptureCursor(&frame_), 0);
    if (hidden) {
      EXPECT_EQ(frame_.type, kCursorNoCursor);
      continue;
    }
    EXPECT_EQ(frame_.type, kCursorPngImage);
    EXPECT_EQ(frame_.width, 2);
    EXPECT_EQ(frame_.hotspot_x, 1);
    EXPECT_EQ(std::vector<uint8_t>(image_.begin(), image_.begin() + frame_.length), bytes);
    EXPECT_EQ(image_[frame_.length], 0xCC);
  }
  // Only the first capture read the colour bits; both later visible captures handed out the kept
  // bytes.
  EXPECT_EQ(cursor_->colorReads, 1);

  const std::vector<uint32_t> second = {0xFF0000FF, 0xFF00FF00, 0, 0};
  SetColor(2, 2, second, 0, 1);
  cursor_->serial = 8;
  EXPECT_EQ(CaptureImage(), second);
  // Hotspot 0,1 comes from the new shape, not the kept one, and the colour bits are read a second
  // time.
  EXPECT_EQ(frame_.hotspot_y, 1);
  EXPECT_EQ(cursor_->colorReads, 2);

  cursor_->hasSerial = false;  // no serials: every capture reads the cursor
  CaptureImage();
  CaptureImage();
  // Without serials each capture reads again: 2 + 2 = 4.
  EXPECT_EQ(cursor_->colorReads, 4);
}

TEST_F(CursorTest, ANullImageBufferIsNeverWritten) {
  SetColor(2, 1, {0xFF0000FF, 0xFFFF0000});
  frame_.data = nullptr;
  // A null data pointer still gives a PNG type and its length, with no bytes written; a null frame
  // returns -1.
  EXPECT_EQ(module_.CaptureCursor(&frame_), 0);
  EXPECT_EQ(frame_.type, kCursorPngImage);
  EXPECT_GT(frame_.length, 0);
  EXPECT_EQ(module_.CaptureCursor(nullptr), -1);
}

TEST_F(CursorTest, WithoutAContextCapturesFailUnreported) {
  cursor_->openFails = true;  // no screen
  // Open reports 0 even when the source cannot open, but captures then fail with -1, as they do
  // after CloseCursorCapture. No source step runs and nothing is reported.
  EXPECT_EQ(module_.OpenCursorCapture(0), 0);
  EXPECT_EQ(module_.CaptureCursor(&frame_), -1);
  cursor_->openFails = false;
  EXPECT_EQ(module_.OpenCursorCapture(0), 0);
  module_.CloseCursorCapture();
  EXPECT_EQ(module_.CaptureCursor(&frame_), -1);
  EXPECT_TRUE(errors_.empty());
  EXPECT_EQ(cursor_->captures, 0);
}

// step names the fake source's step to fail, result the number printed on the console, and line
// the console line that step prints first.
struct ErrorStep {
  const char* step;
  int result;
  const char* line;
};

void PrintTo(const ErrorStep& c, std::ostream* out) {
  *out << c.step;
}

class ErrorStepTest : public CursorTest, public ::testing::WithParamInterface<ErrorStep> {};

// A failing step gives -1, code 40000 minus its result, its console lines, and leaves the
// frame as the last good capture left it.
TEST_P(ErrorStepTest, FailureGivesItsCodeAndKeepsTheFrame) {
  SetColor(2, 1, {0xFF0000FF, 0xFFFF0000}, 1, 0);
  CaptureImage();
  const CursorFrame good = frame_;
  cursor_->failStep = GetParam().step;
  // EndCapture must still run once on the failing path.
  const int endCaptures = cursor_->endCaptures;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(module_.CaptureCursor(&frame_), -1);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            std::string(GetParam().line) + "cursor cap error " + std::to_string(GetParam().result) +
                " -1234\n");
  ASSERT_EQ(errors_.size(), 1u);
  // For info, result -1 gives code 40001.
  EXPECT_EQ(errors_[0].code, 40000 - GetParam().result);
  EXPECT_EQ(errors_[0].text, "");
  EXPECT_EQ(cursor_->endCaptures, endCaptures + 1);
  EXPECT_EQ(frame_.type, good.type);
  EXPECT_EQ(frame_.length, good.length);
  EXPECT_EQ(frame_.hotspot_x, 1);
}

// The result numbers do not follow the call order of CursorSource: screen, called between size and
// mask, has -6.
INSTANTIATE_TEST_SUITE_P(Steps,
                         ErrorStepTest,
                         ::testing::Values(ErrorStep{"info", -1, "can not cap cursor 1\n"},
                                           ErrorStep{"icon", -2, "can not cap cursor3 \n"},
                                           ErrorStep{"size", -3, "can not cap cursor 4\n"},
                                           ErrorStep{"mask", -4, "can not cap cursor6 \n"},
                                           ErrorStep{"color", -5, "can not cap cursor7 \n"},
                                           ErrorStep{"screen", -6, "can not cap cursor5 \n"}));

TEST_F(CursorTest, ACursorLargerThanTheWorkBuffersIsACaptureError) {
  // 1025 x 1024 = 1,049,600 pixels, 1024 more than kMaxPixels, so the capture fails with the
  // mask-size code instead of encoding.
  SetColor(1025, 1024, std::vector<uint32_t>(1025 * 1024, 0xFF00FF00));
  EXPECT_EQ(module_.CaptureCursor(&frame_), -1);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].code, kCursorErrorMaskSize);
}

// One report in any 10 seconds for all codes together, on a 64-bit clock.
TEST_F(CursorTest, OneErrorReportInTenSecondsAcrossCodes) {
  // Each row is a clock reading in milliseconds, the step made to fail, and the code expected in
  // the report.
  struct Row {
    uint64_t at;
    const char* step;
    int reportedCode;  // 0: not reported
  };
  // 2^32 ms = 4,294,967,296 ms. A 32-bit tick count would wrap here, and the last two rows would
  // then seem long past the report at wrap - 4000.
  const uint64_t wrap = 0x100000000ull;  // 49.7 days of uptime
  // Trace: the report at 0 blocks 3000 and 5000. The dropped errors do not restart the window, so
  // 10000 passes at exactly 10 seconds. From wrap - 4000, wrap + 5999 is 9999 ms later and is
  // dropped, while wrap + 6000 is 10000 ms later and passes.
  const std::vector<Row> rows = {
      {0, "info", 40001},  // the first error passes even at uptime 0
      {3000, "info", 0},   // three seconds later: dropped
      {5000, "mask", 0},   // another code shares the limit
      {10000, "screen", 40006},
      {wrap - 4000, "icon", 40002},
      {wrap + 5999, "icon", 0},  // across the 32-bit wrap: still within 10 seconds
      {wrap + 6000, "size", 40003},
  };
  SetColor(2, 1, {0xFF0000FF, 0xFFFF0000});
  for (size_t i = 0; i < rows.size(); ++i) {
    // The fixture's clock reads now_.
    now_ = rows[i].at;
    cursor_->failStep = rows[i].step;
    // Cleared so each row sees only its own report.
    errors_.clear();
    EXPECT_EQ(module_.CaptureCursor(&frame_), -1) << "row " << i;
    if (rows[i].reportedCode == 0) {
      EXPECT_TRUE(errors_.empty()) << "row " << i;
    } else {
      ASSERT_EQ(errors_.size(), 1u) << "row " << i;
      EXPECT_EQ(errors_[0].code, rows[i].reportedCode) << "row " << i;
    }
  }
}

// One thread converts a monochrome shape 300 times while this one captures 300 times. Each checks
// only its own results, and the captured image must still decode to the colour cursor, not the
// shape.
TEST_F(CursorTest, TwoThreadsCaptureAndConvertSafely) {
  SetColor(2, 1, {0xFF0000FF, 0xFFFF0000});
  // A buffer of its own for the converting thread, so the two threads never share output memory.
  std::vector<uint8_t> otherImage(kCursorImageCapacity);
  const std::vector<uint8_t> shape = MonochromeShape({"..I..", "..I.."});
  std::thread converter([&] {
    for (int i = 0; i < 300; ++i) {
      // The shape is copied in again on each pass, as the same buffer also takes the output.
      std::copy(shape.begin(), shape.end(), otherImage.begin());
      // Width 5 and height 4 are the mask's: two AND rows over two XOR rows, so the converted
      // image is 2 rows high.
      CursorFrame shapeFrame{5,
                             4,
                             0,
                             0,
                             static_cast<int32_t>(shape.size()),
                             otherImage.data(),
                             nullptr,
                             kCursorShapeMonochrome};
      ASSERT_EQ(module_.ConvertPointerShape(&shapeFrame), 0);
      ASSERT_EQ(shapeFrame.type, kCursorPngImage);
      ASSERT_EQ(shapeFrame.height, 2);
    }
  });
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(module_.CaptureCursor(&frame_), 0);
    ASSERT_EQ(frame_.type, kCursorPngImage);
    ASSERT_EQ(frame_.width, 2);
  }
  converter.join();
  EXPECT_EQ(Decoded(), (std::vector<uint32_t>{0xFF0000FF, 0xFFFF0000}));
}

}  // namespace
}  // namespace testing_cursor
