// The host cursor's position on the primary screen and that screen's size (GetCursorPos and
// GetSystemMetrics SM_CXSCREEN / SM_CYSCREEN on Windows), read from the X desktop named by
// DISPLAY. Any thread; one lock serialises the use of the connection, which is opened on first
// use and kept.
#pragma once

#include <atomic>

#include "platform/Mutex.h"

namespace zq {

class HostCursor {
 public:
  HostCursor() = default;
  ~HostCursor();
  HostCursor(const HostCursor&) = delete;
  HostCursor& operator=(const HostCursor&) = delete;

  // False when no desktop is reachable (a desktop that went away is looked for again next time).
  bool Read(int* x, int* y, int* width, int* height) EXCLUDES(lock_);

 private:
  void Close() REQUIRES(lock_);

  platform::Mutex lock_;
  void* display_ GUARDED_BY(lock_) = nullptr;  // Display*
  bool tried_ GUARDED_BY(lock_) = false;
  std::atomic<bool> lost_{false};
};

}  // namespace zq
