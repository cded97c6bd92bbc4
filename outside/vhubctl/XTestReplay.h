// Replays keyboard and mouse reports into an X desktop with the XTEST extension, so that a person
// driving the host from a browser types into and clicks on that desktop.
//
// One thread of its own owns the X connection (Xlib is not shared between threads): the report
// functions only queue, so a slow or vanished X server never blocks the caller. Keys and buttons
// are pressed and released by the edges between a device's previous report and this one; wheel
// steps become clicks of buttons 4 (up) and 5 (down). After each keyboard report the X keyboard's
// Caps Lock and Num Lock become the host's toggle state.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <thread>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace vhub {

class XTestReplay {
 public:
  // Connects to the display named by DISPLAY; null when there is none or it lacks XTEST.
  static std::unique_ptr<XTestReplay> Open();
  // Stops the thread after it has replayed what is queued, and closes the connection.
  ~XTestReplay();
  XTestReplay(const XTestReplay&) = delete;
  XTestReplay& operator=(const XTestReplay&) = delete;

  // Queues one report of a device of `kind` (VirtualHidKind) with the device's previous report.
  void Queue(uint32_t kind, const uint8_t* report, const uint8_t* previous) EXCLUDES(lock_);

  // Waits until everything queued so far was replayed and the X server has handled it; false after
  // the time-out, or when the X server has gone (what is queued then is dropped).
  bool WaitReplayed(int timeoutMs) EXCLUDES(lock_);

 private:
  struct Item {
    uint32_t kind;
    uint8_t report[8];
    uint8_t previous[8];
  };

  explicit XTestReplay(void* display);
  void Run() EXCLUDES(lock_);
  void Replay(const Item& item);
  void PlayKeys(const Item& item);
  void PlayMouse(const Item& item);
  void ReadToggles();

  void* display_;                    // Display*, used on the thread only (and closed after it ends)
  std::atomic<bool> lost_{false};    // the X server has gone: nothing more is replayed
  uint8_t usageKeycodes_[256] = {};  // X key code of each HID usage (0: none)
  uint8_t modifierKeycodes_[8] = {};  // X key code of each modifier bit
  unsigned numLockMask_ = 0;          // the modifier that Num Lock locks
  platform::Mutex lock_;
  std::condition_variable changed_;  // waited on with lock_
  std::deque<Item> queue_ GUARDED_BY(lock_);
  uint64_t queued_ GUARDED_BY(lock_) = 0;
  uint64_t replayed_ GUARDED_BY(lock_) = 0;
  bool stop_ GUARDED_BY(lock_) = false;
  std::thread thread_;
};

}  // namespace vhub
