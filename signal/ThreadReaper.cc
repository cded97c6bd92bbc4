#include "signal/ThreadReaper.h"

#include <mutex>
#include <vector>

namespace Sarvon {
namespace {

struct Adopted {
  std::mutex lock;  // guards threads
  std::vector<std::thread> threads;

  // Runs when the library is unloaded (and at a normal process exit): the adopted threads have
  // finished their work and only need their last instructions, which are this library's. One
  // that is itself ending the process cannot be waited for.
  ~Adopted() {
    ThreadReaper::JoinAll();
    for (std::thread& thread : threads)
      thread.detach();
  }
};

Adopted g_adopted;

}  // namespace

void ThreadReaper::Adopt(std::thread thread) {
  std::lock_guard<std::mutex> hold(g_adopted.lock);
  g_adopted.threads.push_back(std::move(thread));
}

void ThreadReaper::JoinAll() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(g_adopted.lock);
    threads.swap(g_adopted.threads);
  }
  for (std::thread& thread : threads) {
    if (thread.get_id() == std::this_thread::get_id()) {
      Adopt(std::move(thread));  // cannot join itself; the next call will
    } else if (thread.joinable()) {
      thread.join();
    }
  }
}

}  // namespace Sarvon
