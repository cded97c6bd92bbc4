/*
 * Loads the cursor library from the program's folder, binds its entry points, registers this
 * object's callbacks and opens cursor capture. Create hands out the processor only when every step
 * of Load succeeds. Captures then go straight to the library, and library errors are printed and
 * posted to the report thread.
 */
#include "server/core/CursorProcessor.h"

#include <cstdio>

#include "common/Utility.h"
#include "platform/LastError.h"
#include "server/core/ReportMessages.h"

namespace Sarvon {

std::unique_ptr<CursorProcessor> CursorProcessor::Create() {
  std::unique_ptr<CursorProcessor> processor(new CursorProcessor());
  if (!processor->Load())
    return nullptr;
  return processor;
}

bool CursorProcessor::Load() {
  const LibraryLoad load = entries_.Load(GetModuleDirA() + "TolvaneCursor.dll", "InitSarvonCursor",
                                         "UninitSarvonCursor");
  // Only a library that fails to load is printed; a missing export fails silently.
  if (load == LibraryLoad::kNotLoaded)
    printf("can not load TolvaneCursor.dll %u \n", platform::GetLastError());
  if (load != LibraryLoad::kLoaded)
    return false;
  callbacks_.OnCursorError = &CursorProcessor::OnCursorError;
  callbacks_.Unused = &CursorProcessor::EmptyCallback;
  api_.version = 100;
  handle_ = entries_.init(&api_);
  if (!handle_ || !api_.SetCallback || !api_.OpenCursorCapture)
    return false;
  // Registered before capture opens, so errors raised while opening reach OnCursorError with this
  // object as user.
  api_.SetCallback(&callbacks_, this);
  return api_.OpenCursorCapture(openArgument_) == 0;
}

int CursorProcessor::CaptureCursor(CursorFrame* frame) {
  // -1 without a call when the library left CaptureCursor null.
  return api_.CaptureCursor ? api_.CaptureCursor(frame) : -1;
}

void CursorProcessor::EmptyCallback(void*) {}

void CursorProcessor::OnCursorError(int code, const char* text, void* user) {
  printf("[%d]%s \n", code, text ? text : "");
  if (user)
    PostReport(static_cast<CursorProcessor*>(user)->reportThreadId_, ReportMessage::WM_CURSOR_ERROR,
               code);
}

}  // namespace Sarvon
