// Stands where TURN servers would be, to see where an ICE layer's relay allocations go on the
// wire: a UDP socket and a TCP listener on one port of each of a set of IPv4 hosts out beyond the
// veth pair of the test's private network (NetworkNamespace.h), recording per host every datagram
// and every connection that reaches it, which of them carry a TURN Allocate request, and how many
// of the connections are still open; so a test sees both the allocations and anything else (a
// STUN Binding request, a connection that sends nothing). Nothing is answered: an allocation is
// seen as it is sent, and the ICE layer gives up on it in its own time.
//
// Threads: Start, Stop (also the destructor) on the owner's thread; one thread of the recorder's
// own ("turn-recorder") polls the sockets; seen and the waits on any thread. One lock guards what
// was seen.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class TurnAllocationRecorder {
 public:
  struct Traffic {
    int udpDatagrams = 0;    // every datagram, whatever it holds
    int udpAllocates = 0;    // the datagrams that are Allocate requests
    int tcpConnections = 0;  // every connection accepted
    int tcpAllocates = 0;    // the connections whose first message is an Allocate request
    int tcpOthers = 0;       // the connections whose first bytes are anything else
    int tcpOpen = 0;         // connections not yet closed by their far end
  };
  using Seen = std::map<std::string, Traffic>;  // by address; only addresses sent anything

  TurnAllocationRecorder() = default;
  ~TurnAllocationRecorder();
  TurnAllocationRecorder(const TurnAllocationRecorder&) = delete;
  TurnAllocationRecorder& operator=(const TurnAllocationRecorder&) = delete;

  // Makes the hosts <network>.1 to <network>.<count> (network: the first three numbers of an IPv4
  // address, for example "10.66.0"), binds the sockets on `port` of each and starts the thread;
  // false with the reason. The hosts are local on loopback, where ICE layers gather no candidates,
  // and each end of the veth pair reaches them through the other, as libnice sends from a
  // candidate's own interface (packets that come back with a source address of the namespace's own
  // are accepted). Making them again is no error.
  bool Start(const std::string& network, int count, uint16_t port, std::string* error);
  void Stop();

  Seen seen() const;
  // Waits (bounded) until what was seen satisfies `done`; false when timeoutMs passed first.
  bool WaitFor(const std::function<bool(const Seen&)>& done, int timeoutMs) const;
  // Waits (bounded) until every TCP connection made so far has been closed by its far end: once
  // the ICE agent that made them is gone, every allocation it made is in.
  bool WaitForConnectionsClosed(int timeoutMs) const;

  // The addresses sent at least one allocation of the kind `count` counts, for example
  // &Traffic::udpAllocates.
  static std::set<std::string> Allocated(const Seen& seen, int Traffic::*count);
  // Every address sent anything: a datagram or a connection.
  static std::set<std::string> Reached(const Seen& seen);
  // The addresses sent anything but Allocate requests: a datagram that is not one, or a
  // connection that began with something else. A connection closed before it sent anything is
  // not counted here (an ICE agent that goes away closes the TCP connections it opened but has
  // not used yet), only in Reached.
  static std::set<std::string> SentOtherThanAllocates(const Seen& seen);

 private:
  struct Socket {
    int fd = -1;
    std::string address;
    enum class Kind { kUdp, kListener, kConnection } kind = Kind::kUdp;
    std::vector<uint8_t> first;  // a connection's first bytes, until there are enough to read
    bool read = false;           // its first bytes were read and counted
  };
  void Run();
  void ReadConnection(Socket* socket);

  std::vector<Socket> sockets_;  // the thread's while it runs
  int wake_[2] = {-1, -1};       // a pipe: Stop writes to end the thread
  std::thread thread_;
  mutable std::mutex lock_;
  Seen seen_;  // guarded by lock_
};

}  // namespace testing_support
