// Converting pointer shapes: monochrome of any size, colour, masked colour, and refused shapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "modules/cursor/tests/CursorFixture.h"

namespace testing_cursor {
namespace {

class ConvertTest : public CursorTest {
 protected:
  // Puts the shape into the caller's buffer, which also receives the PNG.
  int Convert(int width,
              int height,
              int type,
              const std::vector<uint8_t>& shape,
              int hotspotX = 0,
              int hotspotY = 0) {
    std::fill(image_.begin(), image_.end(), 0xCC);
    std::copy(shape.begin(), shape.end(), image_.begin());
    frame_ =
        CursorFrame{width,         height,  hotspotX, hotspotY, static_cast<int32_t>(shape.size()),
                    image_.data(), nullptr, type};
    return module_.ConvertPointerShape(&frame_);
  }

  static std::vector<uint8_t> Bytes(const std::vector<uint32_t>& pixels) {
    std::vector<uint8_t> bytes(pixels.size() * 4);
    std::memcpy(bytes.data(), pixels.data(), bytes.size());
    return bytes;
  }
};

struct MonochromeShapeCase {
  const char* name;
  std::vector<std::string> input;
  std::vector<std::string> expected;
};

void PrintTo(const MonochromeShapeCase& c, std::ostream* out) {
  *out << c.name;
}

class MonochromeShapeTest : public ConvertTest,
                            public ::testing::WithParamInterface<MonochromeShapeCase> {};

TEST_P(MonochromeShapeTest, ConvertsAtItsOwnSize) {
  const MonochromeShapeCase& c = GetParam();
  const int width = static_cast<int>(c.input[0].size());
  const int height = static_cast<int>(c.input.size());
  ASSERT_EQ(Convert(width, height * 2, kCursorShapeMonochrome, MonochromeShape(c.input), 3, 4), 0);
  EXPECT_EQ(frame_.type, kCursorPngImage);
  EXPECT_EQ(frame_.width, width);
  EXPECT_EQ(frame_.height, height);
  EXPECT_EQ(frame_.hotspot_x, 3);
  EXPECT_EQ(frame_.hotspot_y, 4);
  EXPECT_EQ(Decoded(), ExpectedPixels(c.expected));
}

std::vector<std::string> Beam(int width, int height) {
  std::vector<std::string> art(height, std::string(width, '.'));
  for (int y = 1; y + 1 < height; ++y)
    art[y][width / 2] = 'I';
  return art;
}

std::vector<std::string> OutlinedBeam(int width, int height) {
  std::vector<std::string> art(height, std::string(width, '.'));
  for (int y = 1; y + 1 < height; ++y) {
    art[y][width / 2] = 'B';
    art[y][width / 2 - 1] = art[y][width / 2 + 1] = 'W';
  }
  art[0][width / 2] = art[height - 1][width / 2] = 'W';
  return art;
}

INSTANTIATE_TEST_SUITE_P(
    Shapes,
    MonochromeShapeTest,
    ::testing::Values(MonochromeShapeCase{"Beam32x32", Beam(32, 32), OutlinedBeam(32, 32)},
                      MonochromeShapeCase{"Beam13x7", Beam(13, 7), OutlinedBeam(13, 7)},
                      MonochromeShapeCase{"Beam48x40", Beam(48, 40), OutlinedBeam(48, 40)},
                      MonochromeShapeCase{"WhiteAndBlack", {"BW.", "WB."}, {"BW.", "WB."}}),
    [](const ::testing::TestParamInfo<MonochromeShapeCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(ConvertTest, ColorShapesAreCopied) {
  const std::vector<uint32_t> pixels = {0x80FF0000, 0, 0xFF00FF00, 0x12345678};
  ASSERT_EQ(Convert(2, 2, kCursorShapeColor, Bytes(pixels), 1, 1), 0);
  EXPECT_EQ(frame_.type, kCursorPngImage);
  EXPECT_EQ(frame_.hotspot_x, 1);
  EXPECT_EQ(Decoded(), pixels);
}

TEST_F(ConvertTest, MaskedColorShapesShowOnlyTheirColoredUnmaskedPixels) {
  // Coloured with alpha 0: shown; alpha 0xFF (screen XOR) and black: clear (their colour kept).
  const std::vector<uint32_t> pixels = {0x00FF0000, 0xFF00FF00, 0x00000000, 0x00010203};
  ASSERT_EQ(Convert(2, 2, kCursorShapeMaskedColor, Bytes(pixels)), 0);
  EXPECT_EQ(Decoded(), (std::vector<uint32_t>{0xFFFF0000, 0x0000FF00, 0, 0xFF010203}));
}

TEST_F(ConvertTest, OtherShapeTypesGiveAClearImage) {
  ASSERT_EQ(Convert(2, 2, 3, std::vector<uint8_t>(16, 0xFF)), 0);
  EXPECT_EQ(frame_.type, kCursorPngImage);
  EXPECT_EQ(Decoded(), std::vector<uint32_t>(4, 0));
}

TEST_F(ConvertTest, ShapesThatDoNotMatchTheirSizeAreRefused) {
  struct Row {
    const char* name;
    int width, height, type;
    size_t length;
  };
  for (const Row& row : {Row{"zero width", 0, 4, kCursorShapeColor, 64},
                         Row{"negative height", 4, -4, kCursorShapeColor, 64},
                         Row{"short colour", 4, 4, kCursorShapeColor, 63},
                         Row{"short monochrome", 9, 8, kCursorShapeMonochrome, 15},
                         Row{"monochrome of one row", 8, 1, kCursorShapeMonochrome, 16},
                         Row{"beyond the work area", 2048, 2048, 3, 0},
                         Row{"no data", 4, 4, kCursorShapeMaskedColor, 0}}) {
    EXPECT_EQ(
        Convert(row.width, row.height, row.type, std::vector<uint8_t>(row.length, 0xFF), 1, 1), -1)
        << row.name;
    EXPECT_EQ(frame_.type, kCursorNoValidImage) << row.name;
    EXPECT_EQ(frame_.length, 0) << row.name;
  }
  EXPECT_EQ(module_.ConvertPointerShape(nullptr), -1);
}

}  // namespace
}  // namespace testing_cursor
