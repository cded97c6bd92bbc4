#include "server/webrtc/IceHostResolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>

#include <chrono>
#include <system_error>
#include <utility>

#include "common/Log.h"
#include "platform/Clock.h"

namespace Sarvon {

// One lookup, shared by the resolver and the lookup's own thread, which may outlive the resolver.
class IceHostResolver::Call {
 public:
  explicit Call(std::string name) : name_(std::move(name)) {}

  // Runs the lookup on a detached thread of its own; false when no thread could be made.
  static bool Start(const std::shared_ptr<Call>& call, const Lookup& lookup) {
    try {
      std::thread([call, lookup] {
        pthread_setname_np(pthread_self(), "ice-lookup");
        std::string address;
        const bool ok = lookup(call->name_, &address);
        platform::MutexLock hold(&call->lock_);
        call->done_ = true;
        call->ok_ = ok;
        call->address_ = std::move(address);
        call->changed_.notify_all();
      }).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  }

  // Waits until the lookup has ended, at most waitMs.
  void Wait(int waitMs) EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    hold.WaitFor(&changed_, std::chrono::milliseconds(waitMs),
                 [this]() REQUIRES(lock_) { return done_; });
  }

  // False while the lookup runs; then whether it resolved, with the address.
  bool Ended(bool* ok, std::string* address) EXCLUDES(lock_) {
    platform::MutexLock hold(&lock_);
    if (!done_)
      return false;
    *ok = ok_;
    *address = address_;
    return true;
  }

 private:
  const std::string name_;
  platform::Mutex lock_;
  std::condition_variable changed_;
  bool done_ GUARDED_BY(lock_) = false;
  bool ok_ GUARDED_BY(lock_) = false;
  std::string address_ GUARDED_BY(lock_);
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
    : lookup_(std::move(lookup)),
      timing_(timing),
      clock_(clock ? std::move(clock) : Clock(platform::TickCount64)) {}

IceHostResolver::~IceHostResolver() {
  Stop();
}

void IceHostResolver::Want(const std::string& name) {
  std::string ignored;
  Find(name, &ignored);
}

bool IceHostResolver::Find(const std::string& name, std::string* address) {
  if (name.empty())
    return false;
  if (IsNumeric(name)) {
    *address = name;
    return true;
  }
  platform::MutexLock hold(&lock_);
  Entry& entry = entries_[name];
  if (Due(&entry) && !stopping_) {
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread(&IceHostResolver::Run, this);
      } catch (const std::system_error&) {
        WRITE_LOG_LIMITED(kLogRed, "ERROR", "ICE server names: no thread to resolve them. ");
      }
    }
    changed_.notify_all();
  }
  if (entry.address.empty())
    return false;
  *address = entry.address;
  return true;
}

void IceHostResolver::Stop() {
  std::thread thread;
  {
    platform::MutexLock hold(&lock_);
    stopping_ = true;
    thread = std::move(thread_);
  }
  changed_.notify_all();
  if (thread.joinable())
    thread.join();
}

bool IceHostResolver::Due(Entry* entry) {
  if (entry->running) {
    bool ok = false;
    std::string address;
    if (!entry->running->Ended(&ok, &address))
      return false;  // no second lookup while one runs
    entry->running.reset();
    if (ok)
      entry->address = std::move(address);
    // An answer (or failure) that came after the bounded wait is as old as the moment it is
    // taken, not as its lookup's start.
    entry->triedAt = clock_();
  }
  if (!entry->tried)
    return true;
  const uint64_t age = clock_() - entry->triedAt;
  return age >= (entry->address.empty() ? timing_.retryMs : timing_.refreshMs);
}

std::shared_ptr<IceHostResolver::Call> IceHostResolver::StartNextLookup() {
  for (auto& [name, entry] : entries_) {
    if (!Due(&entry))
      continue;
    entry.tried = true;
    entry.triedAt = clock_();
    auto call = std::make_shared<Call>(name);
    if (!Call::Start(call, lookup_))
      continue;  // tried again after retryMs
    entry.running = call;
    return call;
  }
  return nullptr;
}

void IceHostResolver::Run() {
  pthread_setname_np(pthread_self(), "ice-resolver");
  platform::MutexLock hold(&lock_);
  while (!stopping_) {
    const std::shared_ptr<Call> call = StartNextLookup();
    if (!call) {
      hold.Wait(&changed_);
      continue;
    }
    hold.Unlock();
    call->Wait(timing_.lookupWaitMs);
    hold.Lock();
  }
}

}  // namespace Sarvon
