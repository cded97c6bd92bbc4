// The 3D-process monitor: reads the program names of processlist.cfg next to the program (one a
// line; empty lines and lines starting with '!' are skipped) and, once a second, tells whether
// one of them runs: while one does, the streaming conductors treat the cursor as hidden. The
// hidden state is restated every second.
//
// Threads: Start runs one thread of its own, which calls the callback; Stop ends and joins it
// (the Conductor's Stop). Owner: the Conductor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Mutex.h"

namespace Sarvon {

class ProcessMonitor {
 public:
  // Called with true while a listed program runs, false otherwise.
  using HiddenCallback = std::function<void(bool hidden)>;

  explicit ProcessMonitor(HiddenCallback setCursorHidden, int checkMs = 1000)
      : setCursorHidden_(std::move(setCursorHidden)), checkMs_(checkMs) {}
  ~ProcessMonitor() { Stop(); }
  ProcessMonitor(const ProcessMonitor&) = delete;
  ProcessMonitor& operator=(const ProcessMonitor&) = delete;

  void Start();
  void Stop();

  // The names of a processlist.cfg text, in order.
  static std::vector<std::string> ParseList(const std::string& text);

 private:
  void Run();

  HiddenCallback setCursorHidden_;
  const int checkMs_;
  platform::Mutex lock_;
  std::condition_variable wake_;
  bool stopping_ GUARDED_BY(lock_) = false;
  std::thread thread_;  // started under lock_, joined by Stop
};

}  // namespace Sarvon
