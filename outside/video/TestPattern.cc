#include "outside/video/TestPattern.h"

#include <sys/time.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace tolvane_video {
namespace {

// 5x7 glyphs, one byte per row, the low five bits from left to right.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {' ', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
};

const uint8_t* GlyphRows(char c) {
  for (const Glyph& g : kGlyphs) {
    if (g.c == c)
      return g.rows;
  }
  return kGlyphs[12].rows;
}

// Draws text in white on a black band at (x, y) of the luma plane, each glyph pixel a
// scale x scale block; clipped to the picture.
void DrawText(uint8_t* y, int width, int height, int x, int top, int scale, const char* text) {
  const int advance = 6 * scale;
  const int length = static_cast<int>(std::strlen(text));
  for (int r = top - scale; r < top + 8 * scale && r < height; ++r) {
    if (r < 0)
      continue;
    const int from = x - scale < 0 ? 0 : x - scale;
    const int to = x + length * advance < width ? x + length * advance : width;
    if (to > from)
      std::memset(y + static_cast<size_t>(r) * width + from, 16, to - from);
  }
  for (int i = 0; i < length; ++i) {
    const uint8_t* rows = GlyphRows(text[i]);
    for (int gr = 0; gr < 7; ++gr) {
      for (int gc = 0; gc < 5; ++gc) {
        if (!(rows[gr] & (0x10 >> gc)))
          continue;
        for (int dy = 0; dy < scale; ++dy) {
          const int r = top + gr * scale + dy;
          if (r < 0 || r >= height)
            continue;
          for (int dx = 0; dx < scale; ++dx) {
            const int c = x + i * advance + gc * scale + dx;
            if (c >= 0 && c < width)
              y[static_cast<size_t>(r) * width + c] = 235;
          }
        }
      }
    }
  }
}

}  // namespace

bool TestPattern::Fill(int width, int height, uint8_t* i420) {
  const uint32_t index = index_++;
  uint8_t* y = i420;
  for (int r = 0; r < height; ++r) {
    uint8_t* row = y + static_cast<size_t>(r) * width;
    for (int c = 0; c < width; ++c)
      row[c] = static_cast<uint8_t>((r + c + index * 3) & 0xFF);
  }
  const int box = height / 6 + 1;
  const int bx =
      static_cast<int>((index * 7) % static_cast<uint32_t>(width > box ? width - box : 1));
  const int by =
      static_cast<int>((index * 3) % static_cast<uint32_t>(height > box ? height - box : 1));
  for (int r = by; r < by + box && r < height; ++r)
    std::memset(y + static_cast<size_t>(r) * width + bx, 235, box < width - bx ? box : width - bx);

  struct timeval now;
  gettimeofday(&now, nullptr);
  struct tm local;
  localtime_r(&now.tv_sec, &local);
  char clock[32];
  std::snprintf(clock, sizeof(clock), "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(now.tv_usec / 1000));
  char counter[16];
  std::snprintf(counter, sizeof(counter), "%u", index);
  const int scale = height >= 240 ? height / 120 : 1;
  DrawText(y, width, height, 2 * scale, 2 * scale, scale, counter);
  DrawText(y, width, height, 2 * scale, 12 * scale, scale, clock);

  uint8_t* u = y + static_cast<size_t>(width) * height;
  const size_t chroma = static_cast<size_t>(width / 2) * (height / 2);
  std::memset(u, static_cast<uint8_t>(96 + index % 64), chroma);
  std::memset(u + chroma, static_cast<uint8_t>(160 - index % 64), chroma);
  return true;
}

}  // namespace tolvane_video
