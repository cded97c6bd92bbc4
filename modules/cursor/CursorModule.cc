#include "modules/cursor/CursorModule.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "modules/cursor/CursorPixels.h"
#include "modules/cursor/PngEncoder.h"
#include "platform/LastError.h"

namespace {

// Shapes given to ConvertPointerShape are copied when their length is in this range.
constexpr int32_t kMaxShapeLength = 4194303;

void Print(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace

CursorModule::CursorModule(SourceFactory sourceFactory, Clock clock)
    : sourceFactory_(std::move(sourceFactory)),
      clock_(std::move(clock)),
      png_(common::MakeZeroedArray<uint8_t>(kCursorImageCapacity)) {}

CursorModule::~CursorModule() = default;

CursorModule::Pixels CursorModule::ZeroPixels() {
  return common::TryMakeZeroedArray<uint32_t>(kMaxPixels);
}

void CursorModule::SetCallback(const CursorModuleCallbacks* callbacks, void* user) {
  platform::MutexLock guard(&lock_);
  callbacks_ = callbacks;
  user_ = user;
}

int CursorModule::OpenCursorCapture(int parameter) {
  platform::MutexLock guard(&lock_);
  context_.reset();
  auto context = std::make_unique<Context>();
  context->parameter = parameter;
  context->source = sourceFactory_();
  // Without a screen no context remains, and captures fail with -1.
  if (!context->source || !context->source->Open())
    return 0;
  context->mask = ZeroPixels();
  context->color = ZeroPixels();
  if (!context->mask || !context->color)
    return 0;
  context_ = std::move(context);
  return 0;
}

void CursorModule::CloseCursorCapture() {
  platform::MutexLock guard(&lock_);
  context_.reset();
}

void CursorModule::ClearOutput() {
  const size_t used = out_.length > 0 ? static_cast<size_t>(out_.length) : 0;
  std::memset(png_.get(), 0, std::min(used, static_cast<size_t>(kCursorImageCapacity)));
  out_ = Output();
}

int CursorModule::CaptureCursor(CursorFrame* frame) {
  platform::MutexLock guard(&lock_);
  ClearOutput();
  if (!context_ || frame == nullptr)
    return -1;
  const int result = GrabCursor();
  if (result < 0) {
    ReportError(result);
    return -1;
  }
  if (out_.type == kCursorNoValidImage)
    std::printf("invalid cursor , size %d \n", out_.length);
  CopyOut(frame);
  return 0;
}

void CursorModule::ReportError(int result) {
  // One report in any 10 seconds, for all codes together.
  const uint64_t now = clock_();
  if (errorReported_ && now - lastError_ < kErrorIntervalMs)
    return;
  errorReported_ = true;
  lastError_ = now;
  if (callbacks_ != nullptr && callbacks_->OnCursorError != nullptr)
    callbacks_->OnCursorError(40000 - result, "", user_);
  std::printf("cursor cap error %d -%d\n", result, static_cast<int>(platform::GetLastError()));
  std::fflush(stdout);
}

void CursorModule::CopyOut(CursorFrame* frame) {
  frame->width = out_.width;
  frame->height = out_.height;
  frame->hotspot_x = out_.hotspotX;
  frame->hotspot_y = out_.hotspotY;
  frame->length = out_.length;
  frame->type = out_.type;
  if (out_.type == kCursorNoCursor || out_.type == kCursorTransparent)
    Print("get a transparent cursor \n");
  // The encoder never makes more than the caller's buffer holds; a null buffer is never written.
  if (frame->data != nullptr && out_.length > 0)
    std::memcpy(frame->data, png_.get(), out_.length);
}

int CursorModule::GrabCursor() {
  const int result = GrabSteps();
  // What the steps took (the cursor's bitmaps) goes on every path.
  context_->source->EndCapture();
  return result;
}

int CursorModule::GrabSteps() {
  cursor::CursorSource& source = *context_->source;
  bool hasCursor = false;
  if (!source.GetCursorInfo(&hasCursor)) {
    Print("can not cap cursor 1\n");
    return -1;
  }
  if (!hasCursor) {
    out_.type = kCursorNoCursor;
    Print("can not cap cursor 2\n");
    return 0;
  }
  Kept& kept = context_->kept;
  uint64_t serial = 0;
  const bool hasSerial = source.GetShapeSerial(&serial);
  if (hasSerial && kept.valid && kept.serial == serial) {
    out_ = kept.out;
    std::memcpy(png_.get(), kept.png.data(), kept.png.size());
    return 0;
  }
  kept.valid = false;
  cursor::IconInfo icon;
  if (!source.GetIconInfo(&icon)) {
    Print("can not cap cursor3 \n");
    return -2;
  }
  const int result = GrabBitmaps(icon);
  // Only whole results are kept: an image, or a cursor without visible pixels.
  if (hasSerial && result == 0 &&
      (out_.type == kCursorPngImage || out_.type == kCursorTransparent)) {
    kept.valid = true;
    kept.serial = serial;
    kept.out = out_;
    kept.png.assign(png_.get(), png_.get() + out_.length);
  }
  return result;
}

int CursorModule::GrabBitmaps(const cursor::IconInfo& icon) {
  cursor::CursorSource& source = *context_->source;
  int width = 0, height = 0;
  // A bitmap larger than the work buffers cannot be read whole.
  if (!source.GetMaskSize(&width, &height) || width <= 0 || height <= 0 ||
      static_cast<int64_t>(width) * height > kMaxPixels) {
    Print("can not cap cursor 4\n");
    return -3;
  }
  if (!source.GetScreenContext()) {
    Print("can not cap cursor5 \n");
    return -6;
  }
  uint32_t* mask = context_->mask.get();
  uint32_t* color = context_->color.get();
  std::memset(mask, 0, static_cast<size_t>(width) * height * 4);
  if (!source.GetMaskBits(mask)) {
    Print("can not cap cursor6 \n");
    return -4;
  }
  if (icon.hasColor) {
    std::memset(color, 0, static_cast<size_t>(width) * height * 4);
    if (!source.GetColorBits(color)) {
      Print("can not cap cursor7 \n");
      return -5;
    }
    if (!cursor::AnyAlpha(color, width * height))
      cursor::OpaqueColoredPixels(color, width * height);
  } else {
    // The mask holds the AND mask over the XOR mask.
    height /= 2;
    const int count = width * height;
    if (cursor::CombineMonochrome(mask, mask + count, count, color))
      cursor::OutlineInvertPixels(width, height, color);
  }
  if (!cursor::AnyAlpha(color, width * height)) {
    out_ = Output{width, height, icon.hotspotX, icon.hotspotY, 0, kCursorTransparent};
    return 0;
  }
  StorePngResult(color, width, height, icon.hotspotX, icon.hotspotY);
  return 0;
}

void CursorModule::StorePngResult(const uint32_t* pixels,
                                  int width,
                                  int height,
                                  int hotspotX,
                                  int hotspotY) {
  int length = 0;
  const int result =
      cursor::PngEncoder::Encode(pixels, width, height, png_.get(), kCursorImageCapacity, &length);
  if (result != 0) {
    std::memset(png_.get(), 0, kCursorImageCapacity);
    out_ = Output();
    std::printf("save png err %d - %d \n", result, static_cast<int>(platform::GetLastError()));
    std::fflush(stdout);
    return;
  }
  out_ = Output{width, height, hotspotX, hotspotY, length, kCursorPngImage};
}

bool CursorModule::ShapeFits(const CursorFrame& frame) const {
  const int64_t width = frame.width, height = frame.height;
  if (width <= 0 || height <= 0)
    return false;
  const int64_t given = static_cast<int64_t>(shape_.size());
  switch (frame.type) {
    case kCursorShapeMonochrome: {
      const int64_t pitch = (width + 7) / 8;
      return height >= 2 && width * (height / 2) <= kMaxPixels && pitch * height <= given;
    }
    case kCursorShapeColor:
    case kCursorShapeMaskedColor:
      return width * height <= kMaxPixels && width * height * 4 <= given;
    default:
      return width * height <= kMaxPixels;
  }
}

int CursorModule::ConvertPointerShape(CursorFrame* frame) {
  platform::MutexLock guard(&lock_);
  if (frame == nullptr)
    return -1;
  ClearOutput();
  out_ = Output{frame->width,     frame->height, frame->hotspot_x,
                frame->hotspot_y, frame->length, frame->type};
  shape_.clear();
  if (frame->data != nullptr && frame->length >= 1 && frame->length <= kMaxShapeLength)
    shape_.assign(frame->data, frame->data + frame->length);
  if (!ShapeFits(*frame)) {
    out_ = Output();
    CopyOut(frame);
    return -1;
  }
  if (!ConvertShapePixels()) {
    out_ = Output();
    CopyOut(frame);
    return -1;
  }
  const int hotspotX = out_.hotspotX, hotspotY = out_.hotspotY;
  StorePngResult(work_.get(), out_.width, out_.height, hotspotX, hotspotY);
  CopyOut(frame);
  return 0;
}

bool CursorModule::ConvertShapePixels() {
  if (!work_)
    work_ = ZeroPixels();
  if (!work_)
    return false;
  const int width = out_.width;
  std::memset(work_.get(), 0, static_cast<size_t>(width) * out_.height * 4);
  switch (out_.type) {
    case kCursorShapeMonochrome: {
      // Rows of (width + 7) / 8 bytes, most significant bit first: the AND mask, then the XOR mask.
      const int height = out_.height / 2;
      const int pitch = (width + 7) / 8;
      const int count = width * height;
      std::vector<uint32_t> andMask(count), xorMask(count);
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          const int bit = 0x80 >> (x % 8);
          andMask[y * width + x] = (shape_[y * pitch + x / 8] & bit) != 0;
          xorMask[y * width + x] = (shape_[(height + y) * pitch + x / 8] & bit) != 0;
        }
      out_.height = height;
      if (cursor::CombineMonochrome(andMask.data(), xorMask.data(), count, work_.get()))
        cursor::OutlineInvertPixels(width, height, work_.get());
      break;
    }
    case kCursorShapeColor:
      std::memcpy(work_.get(), shape_.data(), static_cast<size_t>(width) * out_.height * 4);
      break;
    case kCursorShapeMaskedColor:
      std::memcpy(work_.get(), shape_.data(), static_cast<size_t>(width) * out_.height * 4);
      cursor::MaskedColorAlpha(work_.get(), width * out_.height);
      break;
    default:
      break;  // stays fully transparent
  }
  return true;
}
