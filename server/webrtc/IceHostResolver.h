// Numeric addresses for the host names of the ICE servers (the STUN server, the TURN hosts), so
// that no peer resolves a name of its own. Given a name, webrtcbin's ICE agent starts an
// asynchronous lookup on the peer's own GLib main context; a peer that stops before the lookup
// returns leaves the lookup holding that context (an eventfd) for the life of the process. With a
// name server that is slow or never answers, every client cost one descriptor for good.
//
// The resolver looks names up on a thread of its own ("ice-resolver"): a name is looked up when it
// is first wanted, and again when a client finds its address older than refreshMs (a name that
// did not resolve: older than retryMs). Each lookup runs on a thread of its own ("ice-lookup")
// that the resolver waits for at most lookupWaitMs: a name server that never answers costs that
// wait and no more. The lookup's thread ends when the system's resolver gives up; no second
// lookup of that name starts before then. An address that a refresh cannot renew is kept.
//
// Find never waits: a client is given what is cached, and a name not (yet) resolved is left out
// of its ICE servers. Numeric addresses are answered as they are, with no lookup.
//
// Threads: Want and Find on any thread; Stop (also the destructor) on the owner's thread, which
// waits at most lookupWaitMs for the resolver's thread. lock_ guards the table and is never held
// while a lookup runs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/Mutex.h"

namespace Sarvon {

class IceHostResolver {
 public:
  // Resolves one name to the text of a numeric address ("192.0.2.1", "2001:db8::1"); false
  // when it does not resolve. Runs on a lookup thread and may block as long as it likes.
  using Lookup = std::function<bool(const std::string& name, std::string* address)>;
  // Milliseconds of a monotonic clock.
  using Clock = std::function<uint64_t()>;

  struct Timing {
    uint64_t refreshMs = 5 * 60 * 1000;
    uint64_t retryMs = 30 * 1000;
    int lookupWaitMs = 5000;
  };

  // The system's resolver (getaddrinfo): the first IPv4 address, else the first IPv6 one.
  static bool SystemLookup(const std::string& name, std::string* address);
  // True for the text of an IPv4 or IPv6 address (without brackets).
  static bool IsNumeric(const std::string& host);

  explicit IceHostResolver(Lookup lookup = SystemLookup);
  // clock: platform::TickCount64 when null.
  IceHostResolver(Lookup lookup, Timing timing, Clock clock);
  ~IceHostResolver();
  IceHostResolver(const IceHostResolver&) = delete;
  IceHostResolver& operator=(const IceHostResolver&) = delete;

  // Asks for the name to be resolved ahead of the first Find; starts the resolver's thread at
  // the first name that needs it. An empty or numeric name needs nothing.
  void Want(const std::string& name) EXCLUDES(lock_);

  // The cached address of the name (the name itself when numeric). False when there is none yet
  // or the name does not resolve; the name is then wanted. An address older than refreshMs is
  // still given, and renewed in the background.
  bool Find(const std::string& name, std::string* address) EXCLUDES(lock_);

  // Ends the resolver's thread; lookups still running end on their own. Idempotent.
  void Stop() EXCLUDES(lock_);

 private:
  class Call;
  struct Entry {
    std::string address;            // empty until resolved once
    uint64_t triedAt = 0;           // when the last lookup started, then when its result was taken
    bool tried = false;             // a lookup has started
    std::shared_ptr<Call> running;  // the last lookup, until its result is taken
  };

  // The resolver's thread: looks up one due name at a time.
  void Run() EXCLUDES(lock_);
  // Starts the lookup of the first due name; null when none.
  std::shared_ptr<Call> StartNextLookup() REQUIRES(lock_);
  // Takes the result of the entry's lookup once it has ended. True when the name is due: no
  // lookup runs, and it was never looked up or its address (or failure) is old enough.
  bool Due(Entry* entry) REQUIRES(lock_);

  const Lookup lookup_;
  const Timing timing_;
  const Clock clock_;
  platform::Mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, Entry> entries_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;
  std::thread thread_ GUARDED_BY(lock_);  // started at the first due name, joined by Stop
};

}  // namespace Sarvon
