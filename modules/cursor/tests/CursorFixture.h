// A cursor module of its own per test, over a scripted cursor and a fake 64-bit clock.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/CursorModuleApi.h"
#include "modules/cursor/CursorModule.h"
#include "modules/cursor/tests/SyntheticCursorSource.h"

namespace testing_cursor {

struct ReportedError {
  int code;
  std::string text;
};

class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_.SetCallback(&callbacks_, this);
    ASSERT_EQ(module_.OpenCursorCapture(0), 0);
    frame_.data = image_.data();
  }

  // A colour cursor from its pixels.
  void SetColor(int width,
                int height,
                std::vector<uint32_t> pixels,
                int hotspotX = 0,
                int hotspotY = 0) {
    cursor_->icon = {hotspotX, hotspotY, true};
    cursor_->width = width;
    cursor_->height = height;
    cursor_->color = std::move(pixels);
    cursor_->mask.assign(cursor_->color.size(), 0);
  }

  // Captures and decodes; fails the test unless a PNG of the frame's size came back.
  std::vector<uint32_t> CaptureImage() {
    EXPECT_EQ(module_.CaptureCursor(&frame_), 0);
    EXPECT_EQ(frame_.type, kCursorPngImage);
    return Decoded();
  }
  std::vector<uint32_t> Decoded() {
    std::vector<uint32_t> pixels;
    EXPECT_GT(frame_.length, 0);
    EXPECT_TRUE(DecodePng(frame_.data, frame_.length, frame_.width, frame_.height, &pixels));
    return pixels;
  }

  std::shared_ptr<SyntheticCursor> cursor_ = std::make_shared<SyntheticCursor>();
  uint64_t now_ = 500000;
  CursorModule module_{[this] { return std::make_unique<SyntheticCursorSource>(cursor_); },
                       [this] { return now_; }};
  std::vector<uint8_t> image_ = std::vector<uint8_t>(kCursorImageCapacity, 0xCC);
  CursorFrame frame_{};
  std::vector<ReportedError> errors_;

 private:
  static void OnError(int code, const char* text, void* user) {
    static_cast<CursorTest*>(user)->errors_.push_back({code, text});
  }
  static void Unused(void*) {}
  const CursorModuleCallbacks callbacks_{&OnError, &Unused};
};

}  // namespace testing_cursor
