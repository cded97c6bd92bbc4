// The WebRTC layer's thread objects. A thread object stands for one thread's message queue
// (platform/ThreadMessageQueue.h): every callback of the layer is posted there as a task and runs
// inside that thread's GetMessage/PeekMessage, never on a GStreamer thread.
#pragma once

#include <functional>

#include "platform/ThreadMessageQueue.h"

namespace rtc {

class Thread {
 public:
  // Binds the object to the calling thread's queue.
  Thread();
  // Binds the object to the given thread's queue.
  explicit Thread(platform::ThreadId id);
  virtual ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // The thread object made current for the calling thread, or null.
  static Thread* Current();

  platform::ThreadId id() const { return id_; }
  bool IsCurrent() const;

  // Runs the task on the thread (posted to its queue). False when the thread has no queue.
  bool PostTask(std::function<void()> task) const;

 private:
  platform::ThreadId id_;
};

// Keeps the current thread object of each thread.
class ThreadManager {
 public:
  static ThreadManager* Instance();
  void SetCurrentThread(Thread* thread);
  Thread* CurrentThread();
};

// The main thread's socket server. Sockets are served by the layer's own threads here, so it only
// marks the thread that will run the message loop.
class Win32SocketServer {
 public:
  Win32SocketServer() = default;
  virtual ~Win32SocketServer() = default;
};

// A thread object for the calling thread, bound to a socket server.
class Win32Thread : public Thread {
 public:
  explicit Win32Thread(Win32SocketServer* ss) : ss_(ss) {}
  ~Win32Thread() override;
  Win32SocketServer* socketserver() const { return ss_; }

 private:
  Win32SocketServer* ss_;
};

// Process-wide set-up of the layer's runtime, called once by the program's start-up before any
// peer connection factory is made; any thread. The implementation linked decides what it prepares
// (the GStreamer one: GStreamer and every element it builds with, whose DTLS element initialises
// OpenSSL itself). False when the runtime cannot be prepared: no factory can be made then.
bool InitializeSSL();
// Nothing to undo: the runtime stays until the process ends. Always true.
bool CleanupSSL();

}  // namespace rtc
