#include "signal/HelperThreads.h"

#include <chrono>
#include <utility>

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
    helpers_.push_back(Helper{std::thread(), done});
    try {
      helpers_.back().thread = std::thread([done, body = std::move(body)] {
        try {
          body();
        } catch (...) {
        }
        done->store(true);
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
  return !hold.WaitFor(&wake_, std::chrono::milliseconds(ms),
                       [this]() REQUIRES(lock_) { return stopping_; });
}

bool HelperThreads::Stopping() const {
  platform::MutexLock hold(&lock_);
  return stopping_;
}

void HelperThreads::Stop() {
  std::list<Helper> helpers;
  {
    platform::MutexLock hold(&lock_);
    stopping_ = true;
    helpers.swap(helpers_);
  }
  wake_.notify_all();
  for (Helper& helper : helpers) {
    if (helper.thread.get_id() == std::this_thread::get_id()) {
      ThreadReaper::Adopt(std::move(helper.thread));
    } else if (helper.thread.joinable()) {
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
      if (it->done->load())
        finished.splice(finished.end(), helpers_, it);
      it = next;
    }
  }
  for (Helper& helper : finished)
    helper.thread.join();
}

}  // namespace Sarvon
