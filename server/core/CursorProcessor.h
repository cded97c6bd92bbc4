// The server's binding of TolvaneCursor.dll: loads it from the program's folder, keeps its function
// block and callback table for the life of the process, opens cursor capture, and forwards the
// cursor loops' captures. Cursor errors go to the report thread (1128).
//
// Threads: CaptureCursor and the error callback it may raise run on the calling cursor loop.
#pragma once

#include <atomic>
#include <memory>

#include "common/CursorModuleApi.h"
#include "platform/ThreadMessageQueue.h"
#include "server/core/LibraryEntries.h"

namespace Sarvon {

class CursorProcessor {
 public:
  // Null when the library, an export or its handle is missing, or capture does not open.
  static std::unique_ptr<CursorProcessor> Create();

  void SetReportThread(platform::ThreadId thread) { reportThreadId_ = thread; }
  int CaptureCursor(CursorFrame* frame);

  // The second entry of a callback table that the library never calls.
  static void EmptyCallback(void* user);

 private:
  CursorProcessor() = default;
  bool Load();
  static void OnCursorError(int code, const char* text, void* user);

  int openArgument_ = 0;
  // Its Uninit is required, never called.
  LibraryEntries<InitSarvonCursorFn, UninitSarvonCursorFn> entries_;
  CursorModuleApi api_{};
  void* handle_ = nullptr;
  CursorModuleCallbacks callbacks_{};
  std::atomic<platform::ThreadId> reportThreadId_{0};
};

}  // namespace Sarvon
