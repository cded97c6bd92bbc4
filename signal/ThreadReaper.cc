#include "signal/ThreadReaper.h"

#include <vector>

#include "platform/Mutex.h"

namespace Sarvon {
namespace {

struct Adopted {
  platform::Mutex lock;
  std::vector<std::thread> threads GUARDED_BY(lock);

  // Runs when the library is unloaded (and at a normal process exit): the adopted threads have
  // finished their work, or finish the host callback they are in, and then only need their last
  // instructions, which are this library's. One that is itself ending the process cannot be
  // waited for.
  ~Adopted() {
    ThreadReaper::JoinAll();
    for (std::thread& thread : threads)
      thread.detach();
  }
};

Adopted g_adopted;

}  // namespace

void ThreadReaper::Adopt(std::thread thread) {
  platform::MutexLock hold(&g_adopted.lock);
  g_adopted.threads.push_back(std::move(thread));
}

void ThreadReaper::JoinAll() {
  std::vector<std::thread> threads;
  {
    platform::MutexLock hold(&g_adopted.lock);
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
