// The launcher link: a hidden window of the server that the launcher sends its session key, TURN
// list and close request to (kinds 4, 5, 6), and the server's messages to the launcher's window:
// start status (0), client connected (1), client disconnected (2), heartbeat every 2000 ms (3)
// and text replies (7). The server's window handle is published in Running.ini [running]
// "sarvonw"; the launcher's is re-read from "launcherw" every 100 ms between heartbeats.
//
// Only the launcher may steer the server: kinds 4 to 6 are taken only from the current launcher
// window, owned by a process of the server's user (or root); anything else is logged and dropped.
// Every message carries its size; records that do not fit their payload are refused.
//
// Threads: Start runs the window thread (which calls the observer) and the heartbeat thread, both
// detached for the life of the process; SendTextAsync starts a short detached thread per reply.
// The send operations may be called on any thread but the window thread, and each waits at most
// 2000 ms for the launcher. Owner: the Conductor; the object is never destroyed while the
// process runs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/MessageWindow.h"
#include "platform/Mutex.h"
#include "server/core/CommonWindow.h"
#include "server/core/CommonWindowObserver.h"
#include "server/core/SarvonManagementObserver.h"

namespace Sarvon {

// The dwData of every launcher-link message.
enum CopyDataKind : uint32_t {
  StartStatusMsg = 0,
  ClientConnectedMsg = 1,
  ClientDisconnectedMsg = 2,
  HeartbeatMsg = 3,
  SessionKeyMsg = 4,
  TurnServersMsg = 5,
  CloseSignalMsg = 6,
  TextReplyMsg = 7,
};

class SarvonManagement final : public CommonWindowObserver {
 public:
  // How long a send waits for the launcher's window, and how long Start waits for the window.
  static constexpr uint32_t kSendTimeoutMs = 2000;

  static std::unique_ptr<SarvonManagement> Create(platform::WindowHandle launcherWindow);

  // Starts both threads; returns once the window exists (or could not be made, after a bounded
  // wait), so the start status carries the real handle. Always true.
  bool Start();
  void SetObserver(SarvonManagementObserver* observer) { observer_ = observer; }

  void SendProcessStartStatus(int status);
  void SendClientConnected();
  void SendClientDisconnected();
  void SendTextAsync(uint32_t value, const std::string& text);

  platform::WindowHandle ServerWindow() const { return serverWindow_; }
  platform::WindowHandle LauncherWindow() const { return launcherWindow_; }

  void OnCopyData(const platform::CopyDataMessage& message) override;

 private:
  explicit SarvonManagement(platform::WindowHandle launcherWindow)
      : launcherWindow_(launcherWindow) {}
  void WindowThread();
  void HeartbeatThread();
  void SendText(uint32_t value, const std::string& text);
  // Sends a message carrying the server's handle first; false when the launcher did not take it.
  bool Send(uint32_t kind, const void* data, uint32_t size);
  // Whether a steering message comes from the launcher the server knows.
  bool FromLauncher(const platform::CopyDataMessage& message) const;

  std::atomic<bool> running_{false};
  std::unique_ptr<CommonWindow> window_;  // owned by the window thread once made
  std::atomic<SarvonManagementObserver*> observer_{nullptr};
  std::atomic<platform::WindowHandle> serverWindow_{0};
  std::atomic<platform::WindowHandle> launcherWindow_;

  platform::Mutex windowLock_;
  std::condition_variable windowMade_;
  bool windowTried_ GUARDED_BY(windowLock_) = false;  // set once the window thread has tried
};

}  // namespace Sarvon
