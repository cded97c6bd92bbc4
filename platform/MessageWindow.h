// Hidden windows that exchange WM_COPYDATA messages (CreateWindowEx, SendMessageW,
// SendMessageTimeoutW with WM_COPYDATA, DestroyWindow).
//
// A window is a local seqpacket endpoint named by its handle number (abstract socket names, so
// they vanish with their process), with a record under the platform root ("windows/<handle>")
// naming the process that owns it. A send connects to the target, hands over the copy-data record
// (wParam, kind, payload and its size) and waits for the window procedure's result, as
// SendMessageW does; the receiving window learns the sender's process and user from the kernel
// (SO_PEERCRED), so it can check that a sender really owns the window handle it claims.
//
// Threads: Create runs on the window's thread; the procedure is called on that thread, inside
// its GetMessage or PeekMessage (platform/ThreadMessageQueue.h), one message at a time. A send
// blocks its caller and must not be made from the target window's own thread. Destroying the
// window (on any thread) refuses further sends and posts WM_QUIT to the window's thread, as
// WM_DESTROY's PostQuitMessage does.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "platform/ThreadMessageQueue.h"

namespace platform {

using WindowHandle = uint32_t;  // the low 32 bits of an HWND; 0 is no window

// One WM_COPYDATA message as the receiving window procedure sees it.
struct CopyDataMessage {
  uint64_t wParam;   // by convention the sender's own window handle
  uint32_t kind;     // COPYDATASTRUCT::dwData
  const void* data;  // lpData: valid during the procedure call only
  uint32_t size;     // cbData
  pid_t senderPid;   // from the kernel, not from the sender
  uid_t senderUid;
};

class MessageWindow {
 public:
  using Procedure = std::function<intptr_t(const CopyDataMessage& message)>;

  // Creates a window owned by the calling thread. Null, with the last error set, when no handle
  // can be bound.
  static std::unique_ptr<MessageWindow> Create(Procedure procedure);
  ~MessageWindow();
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  WindowHandle handle() const { return handle_; }

 private:
  MessageWindow(WindowHandle handle, int listener, ThreadId thread, Procedure procedure);
  void AcceptLoop();
  void Serve(int connection);

  const WindowHandle handle_;
  const int listener_;
  const int wake_;  // eventfd that ends the accept loop
  const ThreadId thread_;
  const Procedure procedure_;
  std::unique_ptr<std::thread> acceptor_;
};

// Sends a copy-data message and waits up to timeoutMs (kInfinite: no bound) for the target's
// procedure to return; its result goes to *result when not null. False with the last error 1400
// (ERROR_INVALID_WINDOW_HANDLE) when no such window exists, 1460 (ERROR_TIMEOUT) when the
// window did not answer in time, or the socket's error.
bool SendCopyData(WindowHandle target,
                  uint64_t wParam,
                  uint32_t kind,
                  const void* data,
                  uint32_t size,
                  uint32_t timeoutMs,
                  intptr_t* result = nullptr);

// The process that owns a window, or 0 when there is no such window.
pid_t WindowOwner(WindowHandle handle);

}  // namespace platform
