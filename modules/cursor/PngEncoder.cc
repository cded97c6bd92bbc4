/*
 * Encodes ARGB pixels with libpng into a caller's fixed buffer, writing through a memory sink
 * instead of a file. Encode checks its arguments and creates the libpng structures. EncodeRows
 * holds the setjmp point, so every libpng error, including the sink's own overflow, lands there.
 * The error maps to kTooLarge when the sink flagged overflow and to kSaveFailed otherwise. Encode
 * destroys the structures on both paths and sets *length only on success.
 */
#include "modules/cursor/PngEncoder.h"

#include <png.h>

#include <cstring>

namespace cursor {

namespace {

struct Sink {
  uint8_t* output;
  size_t capacity;
  size_t length;
  bool overflow;
};

void Write(png_structp png, png_bytep data, png_size_t size) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  // Compared as capacity minus length so the sum cannot overflow; length only grows after this
  // check passes, so it never exceeds capacity and the subtraction never wraps.
  if (size > sink->capacity - sink->length) {
    sink->overflow = true;
    // png_error does not return here: OnError longjmps back into EncodeRows, where the overflow
    // flag selects kTooLarge.
    png_error(png, "output full");
  }
  std::memcpy(sink->output + sink->length, data, size);
  sink->length += size;
}

void Flush(png_structp) {}

// Errors leave by longjmp without a line on stderr; warnings are dropped.
void OnError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

// Kept free of objects with destructors: libpng leaves it by longjmp on errors.
int EncodeRows(png_structp png,
               png_infop info,
               const uint32_t* pixels,
               int width,
               int height,
               Sink* sink) {
  // A non-zero return means OnError jumped back after a failure somewhere below.
  if (setjmp(png_jmpbuf(png)))
    return sink->overflow ? PngEncoder::kTooLarge : PngEncoder::kSaveFailed;
  png_set_write_fn(png, sink, &Write, &Flush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // 0xAARRGGBB in memory is B, G, R, A.
  png_set_bgr(png);
  for (int y = 0; y < height; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(pixels + static_cast<size_t>(y) * width));
  png_write_end(png, nullptr);
  return 0;
}

}  // namespace

int PngEncoder::Encode(const uint32_t* pixels,
                       int width,
                       int height,
                       uint8_t* output,
                       int capacity,
                       int* length) {
  *length = 0;
  if (pixels == nullptr || output == nullptr || width <= 0 || height <= 0 || capacity <= 0)
    return kSaveFailed;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, &OnError, &OnWarning);
  if (png == nullptr)
    return kSaveFailed;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return kSaveFailed;
  }
  Sink sink{output, static_cast<size_t>(capacity), 0, false};
  const int result = EncodeRows(png, info, pixels, width, height, &sink);
  // Runs after success and failure alike, releasing what libpng allocated.
  png_destroy_write_struct(&png, &info);
  // On failure *length keeps the 0 set at entry.
  if (result == 0)
    *length = static_cast<int>(sink.length);
  return result;
}

}  // namespace cursor
