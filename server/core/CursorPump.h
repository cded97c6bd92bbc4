// The cursor thread of a connected client, in either streaming mode: every interval it captures
// the cursor into a buffer of its own and hands the frame to the mode, unless the cursor is
// hidden (a listed 3D program runs). What a frame becomes (a data-channel record, a transport
// packet, the cursor status for the input library) is the mode's. The frame's values stay from
// one capture to the next, so after a failed capture the mode sees the last frame again.
//
// Threads: Start and Stop run on the owner's thread, or under a lock of the owner that orders
// them; the callbacks run on the pump's own thread. Stop wakes the thread, waits for it to end
// and returns; the callbacks are not called after it. Start while running stops the running
// thread first: at most one pump thread exists. Start throws std::system_error when no thread
// can be made. Owner: the mode's conductor; the destructor stops the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <thread>

#include "common/CursorModuleApi.h"
#include "platform/Mutex.h"

namespace Sarvon {

class CursorPump {
 public:
  struct Callbacks {
    // Fills the frame, whose data is the pump's buffer of kCursorImageCapacity bytes; the
    // cursor library's result (0 when captured).
    std::function<int(CursorFrame*)> capture;
    // The capture's result and the frame; both are valid during the call only.
    std::function<void(int result, const CursorFrame& frame)> deliver;
  };

  // The WebRTC session's interval.
  static constexpr std::chrono::milliseconds kInterval{15};

  // cursorHidden is read before each capture and must outlive the pump.
  CursorPump(Callbacks callbacks,
             const std::atomic<uint8_t>* cursorHidden,
             std::chrono::milliseconds interval = kInterval);
  ~CursorPump();
  CursorPump(const CursorPump&) = delete;
  CursorPump& operator=(const CursorPump&) = delete;

  void Start();
  void Stop();
  bool running() const { return thread_.joinable(); }

 private:
  void Run();

  const Callbacks callbacks_;
  const std::atomic<uint8_t>* cursorHidden_;
  const std::chrono::milliseconds interval_;
  std::thread thread_;  // touched by Start and Stop only
  platform::Mutex lock_;
  std::condition_variable wake_;
  bool stop_ GUARDED_BY(lock_) = false;
};

}  // namespace Sarvon
