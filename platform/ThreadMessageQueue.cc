#include "platform/ThreadMessageQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <unordered_map>
#include <utility>

#include <unistd.h>

#include "platform/LastError.h"
#include "platform/Mutex.h"

namespace platform {
namespace {

// One queued entry: a message, or a task when task is set.
struct Entry {
  ThreadMessage msg;
  std::function<void()> task;
};

struct Queue {
  Mutex lock;
  std::condition_variable ready;
  std::deque<Entry> entries GUARDED_BY(lock);
  bool closed GUARDED_BY(lock) = false;  // the owning thread has ended
};

// The process's queues by thread id. Never destroyed: detached threads may still post while the
// process exits.
class Registry {
 public:
  static Registry& Instance() {
    static Registry* registry = new Registry;
    return *registry;
  }

  void Add(ThreadId id, std::shared_ptr<Queue> queue) {
    MutexLock hold(&lock_);
    queues_[id] = std::move(queue);
  }

  void Remove(ThreadId id) {
    MutexLock hold(&lock_);
    queues_.erase(id);
  }

  std::shared_ptr<Queue> Find(ThreadId id) {
    MutexLock hold(&lock_);
    auto it = queues_.find(id);
    return it == queues_.end() ? nullptr : it->second;
  }

 private:
  Mutex lock_;
  std::unordered_map<ThreadId, std::shared_ptr<Queue>> queues_ GUARDED_BY(lock_);
};

// Where the calling thread's queue is in its life. Trivially destructible, so it can still be
// read while the thread's other thread_local objects are destroyed, in any order.
enum class QueueState : unsigned char { kNone, kLive, kEnded };
thread_local QueueState queue_state = QueueState::kNone;

// The calling thread's queue; unregistered and closed when the thread ends. Entries still queued
// then are destroyed with the queue, outside every lock.
class ThreadQueue {
 public:
  // The id is the kernel's thread id: unique among live threads, never 0, and the same in every
  // copy of this layer that a shared object carries.
  ThreadQueue() : queue_(std::make_shared<Queue>()), id_(static_cast<ThreadId>(gettid())) {
    Registry::Instance().Add(id_, queue_);
    queue_state = QueueState::kLive;
  }
  ~ThreadQueue() {
    queue_state = QueueState::kEnded;
    Registry::Instance().Remove(id_);
    std::deque<Entry> dropped;
    {
      MutexLock hold(&queue_->lock);
      queue_->closed = true;
      dropped.swap(queue_->entries);
    }
  }
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  Queue& queue() { return *queue_; }
  ThreadId id() const { return id_; }

 private:
  std::shared_ptr<Queue> queue_;
  ThreadId id_;
};

// The calling thread's queue, made at the first call; null once the thread's queue has been
// destroyed (a thread_local destructor or an exit handler that runs after it), so such late
// callers never touch a destroyed queue and no queue is made again for an ending thread.
ThreadQueue* Current() {
  if (queue_state == QueueState::kEnded)
    return nullptr;
  thread_local ThreadQueue current;
  return &current;
}

bool Post(ThreadId thread, Entry entry) {
  std::shared_ptr<Queue> queue = thread == 0 ? nullptr : Registry::Instance().Find(thread);
  if (queue) {
    MutexLock hold(&queue->lock);
    if (!queue->closed) {
      queue->entries.push_back(std::move(entry));
      hold.Unlock();
      queue->ready.notify_one();
      return true;
    }
  }
  SetLastError(kErrorInvalidThreadId);
  return false;
}

int ResultOf(const ThreadMessage& msg) {
  return msg.message == kWmQuit ? 0 : 1;
}

// Takes entries of the calling thread's queue until a message comes, running tasks on the way.
// Waits until the deadline (none when deadline is null). False on time-out.
bool Take(ThreadMessage* msg, const std::chrono::steady_clock::time_point* deadline) {
  Queue& queue = Current()->queue();
  MutexLock hold(&queue.lock);
  for (;;) {
    if (queue.entries.empty()) {
      if (deadline == nullptr) {
        hold.Wait(&queue.ready, [&queue]() REQUIRES(queue.lock) { return !queue.entries.empty(); });
      } else if (!hold.WaitUntil(&queue.ready, *deadline, [&queue]() REQUIRES(queue.lock) {
                   return !queue.entries.empty();
                 })) {
        return false;
      }
    }
    Entry entry = std::move(queue.entries.front());
    queue.entries.pop_front();
    if (!entry.task) {
      *msg = entry.msg;
      return true;
    }
    hold.Unlock();
    entry.task();
    entry.task = nullptr;  // whatever the task holds goes before the lock is taken again
    hold.Lock();
  }
}

}  // namespace

ThreadId GetCurrentThreadId() {
  const ThreadQueue* current = Current();
  return current ? current->id() : static_cast<ThreadId>(gettid());
}

bool PostThreadMessage(ThreadId thread, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return Post(thread, Entry{ThreadMessage{message, wParam, lParam}, nullptr});
}

bool PostThreadTask(ThreadId thread, std::function<void()> task) {
  if (!task) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  return Post(thread, Entry{ThreadMessage{0, 0, 0}, std::move(task)});
}

void PostQuitMessage(int exitCode) {
  PostThreadMessage(GetCurrentThreadId(), kWmQuit, static_cast<uintptr_t>(exitCode), 0);
}

int GetMessage(ThreadMessage* msg) {
  if (msg == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return -1;
  }
  if (Current() == nullptr) {  // the thread is ending: nothing can arrive any more
    SetLastError(kErrorInvalidThreadId);
    return -1;
  }
  Take(msg, nullptr);
  return ResultOf(*msg);
}

bool GetMessageFor(ThreadMessage* msg, uint32_t timeoutMs) {
  if (msg == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (Current() == nullptr) {
    SetLastError(kErrorInvalidThreadId);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  if (Take(msg, &deadline))
    return true;
  SetLastError(kErrorTimeout);
  return false;
}

bool PeekMessage(ThreadMessage* msg, bool remove) {
  if (msg == nullptr) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  ThreadQueue* current = Current();
  if (current == nullptr) {
    SetLastError(kErrorInvalidThreadId);
    return false;
  }
  Queue& queue = current->queue();
  MutexLock hold(&queue.lock);
  while (!queue.entries.empty() && queue.entries.front().task) {
    std::function<void()> task = std::move(queue.entries.front().task);
    queue.entries.pop_front();
    hold.Unlock();
    task();
    task = nullptr;
    hold.Lock();
  }
  if (queue.entries.empty())
    return false;
  *msg = queue.entries.front().msg;
  if (remove)
    queue.entries.pop_front();
  return true;
}

}  // namespace platform
