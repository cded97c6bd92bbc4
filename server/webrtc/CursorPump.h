// The cursor thread of a connected WebRTC session: every interval (15 ms) it captures the cursor
// and sends its shape record, unless the cursor is hidden (a listed 3D program runs). A PNG cursor
// tells the input library that the cursor shows (1), no cursor or a fully transparent one that it
// is hidden (0). After a failed capture the last frame's values are sent again, as they stay in
// the frame. There is no comparison with the previous shape.
//
// Threads: Start and Stop run on the main thread; the callbacks run on the pump's own thread.
// Stop wakes the thread, waits for it to end and returns; the callbacks are not called after
// it. Start while running stops the running thread first: at most one pump thread exists.
// Owner: WebRTCConductor; the destructor stops the thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "common/CursorModuleApi.h"
#include "platform/Mutex.h"

namespace Sarvon {

class CursorPump {
 public:
  struct Callbacks {
    std::function<int(CursorFrame*)> capture;
    std::function<void(int status)> notifyCursorStatus;
    // One whole record; the bytes are valid during the call only.
    std::function<void(const uint8_t* data, size_t size)> send;
  };

  static constexpr std::chrono::milliseconds kInterval{15};

  // cursorHidden is read before each capture and must outlive the pump. maxMessageSize bounds a
  // record: a larger one is not sent.
  CursorPump(Callbacks callbacks,
             const std::atomic<uint8_t>* cursorHidden,
             size_t maxMessageSize,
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
  const size_t maxMessageSize_;
  const std::chrono::milliseconds interval_;
  std::thread thread_;  // touched by the main thread only
  platform::Mutex lock_;
  std::condition_variable wake_;
  bool stop_ GUARDED_BY(lock_) = false;
};

}  // namespace Sarvon
