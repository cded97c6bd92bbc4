// The exports of TolvaneCursor.dll and the one module state per process behind them.
#include <memory>

#include "common/CursorModuleApi.h"
#include "common/Export.h"
#include "modules/cursor/CursorModule.h"
#include "modules/cursor/XFixesCursorSource.h"
#include "platform/Clock.h"

namespace {

CursorModule& Module() {
  static CursorModule module([] { return std::make_unique<cursor::XFixesCursorSource>(); },
                             [] { return platform::TickCount64(); });
  return module;
}

// The handle handed to the caller: the address of a module static.
int moduleHandle = 0;

void SetCallback(const CursorModuleCallbacks* callbacks, void* user) {
  Module().SetCallback(callbacks, user);
}
int OpenCursorCapture(int parameter) {
  return Module().OpenCursorCapture(parameter);
}
void CloseCursorCapture() {
  Module().CloseCursorCapture();
}
int ConvertPointerShape(CursorFrame* frame) {
  return Module().ConvertPointerShape(frame);
}
int CaptureCursor(CursorFrame* frame) {
  return Module().CaptureCursor(frame);
}

}  // namespace

TOLVANE_EXPORT void* InitSarvonCursor(CursorModuleApi* block) {
  if (block == nullptr)
    return nullptr;
  Module();
  block->SetCallback = &SetCallback;
  block->OpenCursorCapture = &OpenCursorCapture;
  block->CloseCursorCapture = &CloseCursorCapture;
  block->ConvertPointerShape = &ConvertPointerShape;
  block->CaptureCursor = &CaptureCursor;
  return &moduleHandle;
}

TOLVANE_EXPORT void UninitSarvonCursor() {}
