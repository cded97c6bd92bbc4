/*
 * Runs each body on its own thread and keeps a record of it with a done flag. Start first joins
 * bodies that have already returned. Sleep waits on wake_ until Stop sets stopping_. Stop takes
 * all records, wakes sleepers and waits up to waitMs for the others' flags. It then joins the
 * finished threads and hands the calling thread and unfinished ones to ThreadReaper.
 */
#include "signal/HelperThreads.h"

#include <chrono>
#include <utility>

#include <pthread.h>

#include "signal/ThreadReaper.h"

namespace Sarvon {

HelperThreads::~HelperThreads() {
  Stop();
}

bool HelperThreads::Start(std::function<void()> body) {
  JoinFinished();
  platform::MutexLock hold(&lock_);
  if (stopping_)
    return false;
  try {
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The record is pushed before the thread exists, so a failing push_back never leaves a running
    // thread without a record; if making the thread throws, the empty record is popped again.
    helpers_.push_back(Helper{std::thread(), done});
    try {
      // done and finish are captured as shared pointers, so a reaped thread still has them after
      // this object is gone.
      helpers_.back().thread = std::thread([done, finish = finish_, body = std::move(body)] {
        pthread_setname_np(pthread_self(), "signal-helper");
        try {
          body();
        } catch (...) {
        }
        {
          // Setting done under finish->lock means Stop's wait cannot check the flag, miss this
          // notify and then sleep through it.
          std::lock_guard<std::mutex> hold(finish->lock);
          done->store(true);
        }
        finish->changed.notify_all();
      });
    } catch (...) {
      helpers_.pop_back();
      return false;
    }
  } catch (...) {
    return false;
  }
  return true;
}

bool HelperThreads::Sleep(int ms) {
  platform::MutexLock hold(&lock_);
  // WaitFor is true when stopping_ became true, so Sleep then returns false.
  return !hold.WaitFor(&wake_, std::chrono::milliseconds(ms),
                       [this]() REQUIRES(lock_) { return stopping_; });
}

bool HelperThreads::Stopping() const {
  platform::MutexLock hold(&lock_);
  return stopping_;
}

void HelperThreads::Stop(int waitMs) {
  std::list<Helper> helpers;
  {
    platform::MutexLock hold(&lock_);
    stopping_ = true;
    helpers.swap(helpers_);
  }
  wake_.notify_all();
  const std::thread::id self = std::this_thread::get_id();
  {
    // A helper's body ends at once when it only waits; one inside a host callback may take
    // longer, and the caller is not held up beyond the limit for it.
    std::unique_lock<std::mutex> hold(finish_->lock);
    finish_->changed.wait_for(hold, std::chrono::milliseconds(waitMs), [&] {
      for (const Helper& helper : helpers) {
        // The calling helper is skipped: it cannot finish while it waits here.
        if (helper.thread.get_id() != self && !helper.done->load())
          return false;
      }
      return true;
    });
  }
  for (Helper& helper : helpers) {
    if (!helper.thread.joinable())
      continue;
    if (helper.thread.get_id() == self || !helper.done->load()) {
      ThreadReaper::Adopt(std::move(helper.thread));
    } else {
      helper.thread.join();
    }
  }
}

void HelperThreads::JoinFinished() {
  std::list<Helper> finished;
  {
    platform::MutexLock hold(&lock_);
    for (auto it = helpers_.begin(); it != helpers_.end();) {
      auto next = std::next(it);
      // Splicing leaves next valid; the joins then run outside lock_.
      if (it->done->load())
        finished.splice(finished.end(), helpers_, it);
      it = next;
    }
  }
  for (Helper& helper : finished)
    helper.thread.join();
}

}  // namespace Sarvon
