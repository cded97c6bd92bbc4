#include "server/webrtc/IceHostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <system_error>
#include <thread>
#include <utility>

#include "common/Log.h"
#include "platform/Clock.h"
#include "platform/Mutex.h"

namespace Sarvon {

namespace {

constexpr uint64_t kNever = UINT64_MAX;
// The resolver's thread reads the clock again at least this often, so that no wait is long
// enough to overflow the condition variable's deadline.
constexpr uint64_t kLongestSleepMs = 10 * 60 * 1000;

}  // namespace

// The names and their lookups, shared by the resolver's thread, the callers and the lookup
// threads; each lookup thread holds it until it ends, so it may outlive the resolver.
class IceHostResolver::Table : public std::enable_shared_from_this<Table> {
 public:
  Table(Lookup lookup, Timing timing, Clock clock)
      : lookup_(std::move(lookup)), timing_(timing), clock_(std::move(clock)) {}

  bool Want(const std::string& name) EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    if (stopping_)
      return false;
    auto found = entries_.find(name);
    if (found != entries_.end() && found->second.wanted)
      return true;
    if (WantedCount() >= kMaxNames) {
      WRITE_LOG_LIMITED(kLogRed, "ERROR", "ICE server name %.253s refused: %zu names wanted. ",
                        name.c_str(), kMaxNames);
      return false;
    }
    if (found != entries_.end())
      found->second.wanted = true;  // forgotten while its lookup runs: its answer counts again
    else
      entries_.emplace(name, Entry());
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread(&Table::Run, this);
      } catch (const std::system_error&) {
        // The name stays wanted; the next Want tries again.
        WRITE_LOG_LIMITED(kLogRed, "ERROR", "ICE server names: no thread to resolve them. ");
      }
    }
    changed_.notify_all();
    return true;
  }

  void Forget(const std::string& name) EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    auto found = entries_.find(name);
    if (found == entries_.end())
      return;
    if (!found->second.running) {
      entries_.erase(found);
      return;
    }
    // Kept while its lookup runs, so that no second lookup of the name starts before it ends.
    found->second.wanted = false;
    found->second.address.clear();
  }

  bool Find(const std::string& name, std::string* address) const EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    auto found = entries_.find(name);
    if (found == entries_.end() || !found->second.wanted || found->second.address.empty())
      return false;
    *address = found->second.address;
    return true;
  }

  bool Looking(const std::string& name) const EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    auto found = entries_.find(name);
    return found != entries_.end() && found->second.running;
  }

  void Wake() EXCLUDES(lock_) {
    // Taken so that the resolver's thread is either before its reading of the clock or waiting.
    platform::MutexLock hold(&lock_);
    changed_.notify_all();
  }

  void Stop() EXCLUDES(lock_) {
    std::thread thread;
    {
      platform::MutexLock hold(&lock_);
      stopping_ = true;
      thread = std::move(thread_);
      changed_.notify_all();
    }
    if (thread.joinable())
      thread.join();
  }

 private:
  struct Entry {
    std::string address;     // empty until resolved once
    uint64_t dueAt = 0;      // when the next lookup is due (0: at once)
    bool wanted = true;      // false once forgotten: dropped when its running lookup ends
    bool running = false;    // a lookup of the name runs (never two)
    uint64_t startedAt = 0;  // when the running lookup started
    bool givenUp = false;    // the running lookup outlasted lookupWaitMs (logged once)
  };

  size_t WantedCount() const REQUIRES(lock_) {
    return std::count_if(entries_.begin(), entries_.end(),
                         [](const auto& each) { return each.second.wanted; });
  }

  // The resolver's thread ("ice-resolver").
  void Run() EXCLUDES(lock_) {
    pthread_setname_np(pthread_self(), "ice-resolver");
    platform::MutexLock hold(&lock_);
    while (!stopping_) {
      const uint64_t now = clock_();
      const uint64_t next = StartDueLookups(now);
      if (next == kNever)
        hold.Wait(&changed_);
      else
        hold.WaitFor(&changed_, std::chrono::milliseconds(std::min(next - now, kLongestSleepMs)));
    }
  }

  // Starts the lookup of every due name and gives up on lookups older than lookupWaitMs. Returns
  // the earliest time after now at which there is more to do (kNever: none until woken).
  uint64_t StartDueLookups(uint64_t now) REQUIRES(lock_) {
    uint64_t next = kNever;
    for (auto& [name, entry] : entries_) {
      if (entry.running) {
        if (entry.givenUp)
          continue;
        const uint64_t giveUpAt = entry.startedAt + timing_.lookupWaitMs;
        if (now < giveUpAt) {
          next = std::min(next, giveUpAt);
          continue;
        }
        entry.givenUp = true;
        WRITE_LOG_LIMITED(kLogYellow, "WARN",
                          "ICE server name %.253s: no answer in %llu ms; its lookup goes on. ",
                          name.c_str(), static_cast<unsigned long long>(timing_.lookupWaitMs));
        continue;
      }
      if (entry.dueAt > now) {
        next = std::min(next, entry.dueAt);
        continue;
      }
      if (running_ >= kMaxNames)
        continue;  // a lookup's end wakes this thread
      if (!StartLookup(name)) {
        WRITE_LOG_LIMITED(kLogRed, "ERROR", "ICE server name %.253s: no thread to look it up. ",
                          name.c_str());
        entry.dueAt = now + timing_.retryMs;
        next = std::min(next, entry.dueAt);
        continue;
      }
      ++running_;
      entry.running = true;
      entry.startedAt = now;
      entry.givenUp = false;
      next = std::min(next, now + timing_.lookupWaitMs);
    }
    return next;
  }

  // Runs the lookup on a detached thread of its own ("ice-lookup"), which holds the table until
  // it ends; false when no thread could be made.
  bool StartLookup(const std::string& name) REQUIRES(lock_) {
    try {
      std::thread([table = shared_from_this(), name] {
        pthread_setname_np(pthread_self(), "ice-lookup");
        std::string address;
        const bool ok = table->lookup_(name, &address);
        table->Ended(name, ok, std::move(address));
      }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // A lookup thread, when its lookup has ended: the answer is dated from now.
  void Ended(const std::string& name, bool ok, std::string address) EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    --running_;
    changed_.notify_all();
    auto found = entries_.find(name);
    if (found == entries_.end())
      return;
    Entry& entry = found->second;
    entry.running = false;
    if (!entry.wanted) {
      entries_.erase(found);
      return;
    }
    if (stopping_)
      return;  // the owner's clock may be gone
    if (ok)
      entry.address = std::move(address);
    // A failed renewal keeps the address, and the name is due again as one that has one.
    entry.dueAt = clock_() + (entry.address.empty() ? timing_.retryMs : timing_.refreshMs);
  }

  const Lookup lookup_;
  const Timing timing_;
  const Clock clock_;
  mutable platform::Mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Entry> entries_ GUARDED_BY(lock_);
  size_t running_ GUARDED_BY(lock_) = 0;  // lookups running, of wanted and forgotten names
  bool stopping_ GUARDED_BY(lock_) = false;
  std::thread thread_ GUARDED_BY(lock_);  // started at the first wanted name, joined by Stop
};

bool IceHostResolver::SystemLookup(const std::string& name, std::string* address) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
    return false;
  const addrinfo* chosen = found;
  for (const addrinfo* each = found; each; each = each->ai_next) {
    if (each->ai_family == AF_INET) {
      chosen = each;
      break;
    }
  }
  char text[NI_MAXHOST] = {};
  const bool ok = getnameinfo(chosen->ai_addr, chosen->ai_addrlen, text, sizeof(text), nullptr, 0,
                              NI_NUMERICHOST) == 0;
  freeaddrinfo(found);
  if (ok)
    *address = text;
  return ok;
}

bool IceHostResolver::IsNumeric(const std::string& host) {
  unsigned char bytes[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
         inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

IceHostResolver::IceHostResolver(Lookup lookup)
    : IceHostResolver(std::move(lookup), Timing(), nullptr) {}

IceHostResolver::IceHostResolver(Lookup lookup, Timing timing, Clock clock)
    : table_(std::make_shared<Table>(std::move(lookup),
                                     timing,
                                     clock ? std::move(clock) : Clock(platform::TickCount64))) {}

IceHostResolver::~IceHostResolver() {
  Stop();
}

bool IceHostResolver::Want(const std::string& name) {
  if (name.empty() || IsNumeric(name))
    return true;
  return table_->Want(name);
}

void IceHostResolver::Forget(const std::string& name) {
  table_->Forget(name);
}

bool IceHostResolver::Find(const std::string& name, std::string* address) const {
  if (name.empty())
    return false;
  if (IsNumeric(name)) {
    *address = name;
    return true;
  }
  return table_->Find(name, address);
}

bool IceHostResolver::Looking(const std::string& name) const {
  return table_->Looking(name);
}

void IceHostResolver::ClockMoved() {
  table_->Wake();
}

void IceHostResolver::Stop() {
  table_->Stop();
}

}  // namespace Sarvon
