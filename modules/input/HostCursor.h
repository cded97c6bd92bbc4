// The host cursor's position on the primary screen and that screen's size (GetCursorPos and
// GetSystemMetrics SM_CXSCREEN / SM_CYSCREEN on Windows), read from the X desktop named by
// DISPLAY. Any thread; one lock serialises the use of the connection, which is opened on first
// use and kept.
#pragma once

#include <atomic>
#include <mutex>

namespace zq {

class HostCursor {
 public:
  HostCursor() = default;
  ~HostCursor();
  HostCursor(const HostCursor&) = delete;
  HostCursor& operator=(const HostCursor&) = delete;

  // False when no desktop is reachable (a desktop that went away is looked for again next time).
  bool Read(int* x, int* y, int* width, int* height);

 private:
  std::mutex lock_;
  void Close();

  void* display_ = nullptr;  // Display*
  bool tried_ = false;
  std::atomic<bool> lost_{false};
};

}  // namespace zq
