#include "modules/cursor/tests/SyntheticCursorSource.h"

#include <png.h>

#include <cstring>

#include "platform/LastError.h"

namespace testing_cursor {

bool SyntheticCursorSource::Step(const char* name) {
  if (cursor_->failStep != name)
    return true;
  platform::SetLastError(cursor_->errorOnFailure);
  return false;
}

bool SyntheticCursorSource::GetCursorInfo(bool* hasCursor) {
  ++cursor_->captures;
  if (!Step("info"))
    return false;
  *hasCursor = cursor_->hasCursor;
  return true;
}

bool SyntheticCursorSource::GetIconInfo(cursor::IconInfo* info) {
  if (!Step("icon"))
    return false;
  *info = cursor_->icon;
  return true;
}

bool SyntheticCursorSource::GetMaskSize(int* width, int* height) {
  if (!Step("size"))
    return false;
  *width = cursor_->width;
  *height = cursor_->height;
  return true;
}

bool SyntheticCursorSource::GetMaskBits(uint32_t* pixels) {
  if (!Step("mask"))
    return false;
  std::memcpy(pixels, cursor_->mask.data(), cursor_->mask.size() * 4);
  return true;
}

bool SyntheticCursorSource::GetColorBits(uint32_t* pixels) {
  ++cursor_->colorReads;
  if (!Step("color"))
    return false;
  std::memcpy(pixels, cursor_->color.data(), cursor_->color.size() * 4);
  return true;
}

void SetMonochrome(SyntheticCursor* cursor, const std::vector<std::string>& art) {
  const int width = static_cast<int>(art[0].size());
  const int height = static_cast<int>(art.size());
  cursor->width = width;
  cursor->height = height * 2;
  cursor->icon.hasColor = false;
  cursor->color.clear();
  cursor->mask.assign(static_cast<size_t>(width) * height * 2, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const char c = art[y][x];
      const bool andBit = c == '.' || c == 'I';
      const bool xorBit = c == 'W' || c == 'I';
      cursor->mask[y * width + x] = andBit ? 0x00FFFFFFu : 0;
      cursor->mask[(height + y) * width + x] = xorBit ? 0x00FFFFFFu : 0;
    }
}

std::vector<uint32_t> ExpectedPixels(const std::vector<std::string>& art) {
  std::vector<uint32_t> pixels;
  for (const std::string& row : art)
    for (char c : row)
      pixels.push_back(c == 'B' ? 0xFF000000u : c == 'W' ? 0xFFFFFFFFu : 0);
  return pixels;
}

std::vector<uint8_t> MonochromeShape(const std::vector<std::string>& art) {
  const int width = static_cast<int>(art[0].size());
  const int height = static_cast<int>(art.size());
  const int pitch = (width + 7) / 8;
  std::vector<uint8_t> shape(static_cast<size_t>(pitch) * height * 2, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const char c = art[y][x];
      const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
      if (c == '.' || c == 'I')
        shape[y * pitch + x / 8] |= bit;
      if (c == 'W' || c == 'I')
        shape[(height + y) * pitch + x / 8] |= bit;
    }
  return shape;
}

bool DecodePng(const uint8_t* data,
               int length,
               int width,
               int height,
               std::vector<uint32_t>* pixels) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data, static_cast<size_t>(length)))
    return false;
  image.format = PNG_FORMAT_BGRA;  // 0xAARRGGBB in memory
  if (static_cast<int>(image.width) != width || static_cast<int>(image.height) != height) {
    png_image_free(&image);
    return false;
  }
  pixels->assign(static_cast<size_t>(width) * height, 0);
  return png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr) != 0;
}

}  // namespace testing_cursor
