/*
 * Each thread object records a platform thread id; posting and IsCurrent go through that id, while
 * a per-thread pointer set by ThreadManager marks which object is current for the calling thread.
 */
#include "rtc/Thread.h"

#include <utility>

namespace rtc {
namespace {
thread_local Thread* g_current = nullptr;
}  // namespace

Thread::Thread() : id_(platform::GetCurrentThreadId()) {}
Thread::Thread(platform::ThreadId id) : id_(id) {}
Thread::~Thread() {
  // Clears the pointer only when this object is current on the destroying thread.
  if (g_current == this)
    g_current = nullptr;
}

Thread* Thread::Current() {
  return g_current;
}

bool Thread::IsCurrent() const {
  return platform::GetCurrentThreadId() == id_;
}

bool Thread::PostTask(std::function<void()> task) const {
  return platform::PostThreadTask(id_, std::move(task));
}

ThreadManager* ThreadManager::Instance() {
  static ThreadManager manager;
  return &manager;
}

void ThreadManager::SetCurrentThread(Thread* thread) {
  g_current = thread;
}
Thread* ThreadManager::CurrentThread() {
  return g_current;
}

Win32Thread::~Win32Thread() = default;

bool CleanupSSL() {
  return true;
}

}  // namespace rtc
