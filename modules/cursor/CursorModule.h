// The cursor library's state and operations: the capture context over a cursor source, the
// output fields and PNG buffer, the caller's callback table and the error limit (one report in
// any 10 seconds for all codes together). A lock inside makes the operations safe from two threads.
// A capture whose source reports the same shape serial as the last converted one hands out the
// kept result (the same bytes) without reading or encoding the cursor again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "common/CursorModuleApi.h"
#include "common/ZeroedArray.h"
#include "modules/cursor/CursorSource.h"
#include "platform/Mutex.h"

class CursorModule {
 public:
  using SourceFactory = std::function<std::unique_ptr<cursor::CursorSource>()>;
  using Clock = std::function<uint64_t()>;  // 64-bit millisecond tick count

  static constexpr uint64_t kErrorIntervalMs = 10000;
  // The work buffers hold 4 MiB of pixels each.
  static constexpr int kMaxPixels = 4 * 1024 * 1024 / 4;

  CursorModule(SourceFactory sourceFactory, Clock clock);
  ~CursorModule();

  CursorModule(const CursorModule&) = delete;
  CursorModule& operator=(const CursorModule&) = delete;

  void SetCallback(const CursorModuleCallbacks* callbacks, void* user);
  int OpenCursorCapture(int parameter);
  void CloseCursorCapture();
  int CaptureCursor(CursorFrame* frame);
  int ConvertPointerShape(CursorFrame* frame);

 private:
  struct Output {
    int32_t width = 0, height = 0, hotspotX = 0, hotspotY = 0, length = 0, type = 0;
  };
  // kMaxPixels pixels from calloc: all zero, and no page is resident until a capture writes it
  // (each capture clears the part it uses first).
  using Pixels = common::ZeroedArray<uint32_t>;
  static Pixels ZeroPixels();

  // The last converted shape of a source that has serials.
  struct Kept {
    bool valid = false;
    uint64_t serial = 0;
    Output out;
    std::vector<uint8_t> png;
  };
  struct Context {
    int parameter = 0;
    std::unique_ptr<cursor::CursorSource> source;
    Pixels mask;
    Pixels color;
    Kept kept;
  };

  void ClearOutput() REQUIRES(lock_);
  int GrabCursor() REQUIRES(lock_);
  int GrabSteps() REQUIRES(lock_);
  int GrabBitmaps(const cursor::IconInfo& icon) REQUIRES(lock_);
  // Encodes width x height pixels into the output; type 1, or type 0 with the error line.
  void StorePngResult(const uint32_t* pixels, int width, int height, int hotspotX, int hotspotY)
      REQUIRES(lock_);
  void ReportError(int result) REQUIRES(lock_);
  void CopyOut(CursorFrame* frame) REQUIRES(lock_);
  // False when the shape in the output fields and work area cannot be converted.
  bool ShapeFits(const CursorFrame& frame) const REQUIRES(lock_);
  // False when the work area cannot be allocated.
  bool ConvertShapePixels() REQUIRES(lock_);

  SourceFactory sourceFactory_;
  Clock clock_;
  platform::Mutex lock_;
  Output out_ GUARDED_BY(lock_);
  // kCursorImageCapacity bytes from calloc: a cursor's PNG makes only the pages it fills resident.
  const common::ZeroedArray<uint8_t> png_ GUARDED_BY(lock_);
  std::unique_ptr<Context> context_ GUARDED_BY(lock_);
  const CursorModuleCallbacks* callbacks_ GUARDED_BY(lock_) = nullptr;
  void* user_ GUARDED_BY(lock_) = nullptr;
  bool errorReported_ GUARDED_BY(lock_) = false;
  uint64_t lastError_ GUARDED_BY(lock_) = 0;
  std::vector<uint8_t> shape_ GUARDED_BY(lock_);  // the shape given to ConvertPointerShape
  Pixels work_ GUARDED_BY(lock_);                 // its pixels, allocated at the first conversion
};
