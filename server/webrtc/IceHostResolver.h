// Numeric addresses for the host names of the ICE servers (the STUN server, the TURN hosts), so
// that no peer resolves a name of its own. Given a name, webrtcbin's ICE agent starts an
// asynchronous lookup on the peer's own GLib main context; a peer that stops before the lookup
// returns leaves the lookup holding that context (an eventfd) for the life of the process. With a
// name server that is slow or never answers, every client cost one descriptor for good.
//
// The resolver keeps a table of the names it is asked for (Want, until Forget) and looks them up
// on its own, with no client asking. What is due when: a name is due at once when first wanted;
// after a lookup ends, the name is due again refreshMs after that end if it has an address (a
// lookup that fails keeps the address it had), retryMs after it if not. The resolver's thread
// ("ice-resolver") starts every due lookup at once, each on a thread of its own ("ice-lookup"),
// and sleeps until the earliest due time, a lookup's end, a newly wanted name or Stop. A lookup
// still running lookupWaitMs after its start is given up on for now (one line in the log names
// it): the name stays as it is, no second lookup of it starts while it runs, and when the system's
// resolver finally answers, that answer is used, dated from then. At most kMaxNames names are
// wanted and at most kMaxNames lookups run at once (a forgotten name's lookup counts until it
// ends).
//
// Find never waits and changes nothing: a client is given what is cached, and a name not (yet)
// resolved is left out of its ICE servers. Numeric addresses are answered as they are, with no
// lookup.
//
// Threads: Want, Forget, Find, Looking and ClockMoved on any thread; Stop (also the destructor)
// on the owner's thread, which joins the resolver's thread (never held up by a lookup). The lookup
// threads end on their own, after the resolver if need be: the table they report to lives until
// the last of them has ended; after Stop their answers are dropped and no clock is read. One lock,
// the table's, guards the names with their addresses, due times and running lookups, the count of
// running lookups, the stop flag and the resolver's thread; it is never held while a lookup runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Sarvon {

class IceHostResolver {
 public:
  // Resolves one name to the text of a numeric address ("192.0.2.1", "2001:db8::1"); false
  // when it does not resolve. Runs on a lookup thread and may block as long as it likes; the
  // thread may outlive the resolver, so what the function uses must live as long as its calls.
  using Lookup = std::function<bool(const std::string& name, std::string* address)>;
  // Milliseconds of a monotonic clock; called on the resolver's threads until Stop returns.
  using Clock = std::function<uint64_t()>;

  struct Timing {
    uint64_t refreshMs = 5 * 60 * 1000;
    uint64_t retryMs = 30 * 1000;
    uint64_t lookupWaitMs = 5000;
  };

  // The names of the TURN hosts the session keeps (WebRTCConductor::kMaxTurnServers takes its
  // figure from here) and the STUN server's.
  static constexpr size_t kMaxTurnNames = 32;
  static constexpr size_t kMaxNames = kMaxTurnNames + 1;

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

  // Keeps the name resolved from now on; starts the resolver's thread at the first name that
  // needs it. An empty or numeric name needs nothing (true). False, with a throttled log line,
  // when kMaxNames other names are wanted already or the resolver has stopped.
  bool Want(const std::string& name);
  // Stops resolving the name and drops its address; a lookup of it that runs ends on its own and
  // is not used. Nothing for a name not wanted.
  void Forget(const std::string& name);

  // The cached address of the name (the name itself when numeric). False when there is none yet,
  // the name does not resolve, or it is not wanted. An address older than refreshMs is still
  // given while the resolver renews it.
  bool Find(const std::string& name, std::string* address) const;

  // True while a lookup of the name runs (tests wait on it).
  bool Looking(const std::string& name) const;

  // For a clock of the caller's own (tests): wakes the resolver's thread to read the clock again
  // once it was moved on. The system's clock needs none: the thread wakes at the due time itself.
  void ClockMoved();

  // Ends the resolver's thread at once; lookups still running end on their own. Idempotent.
  void Stop();

 private:
  class Table;
  const std::shared_ptr<Table> table_;
};

}  // namespace Sarvon
