// A user-space UDP relay on loopback that stands between a client and a server and spoils the
// datagrams that pass it, as a poor network would: it drops, duplicates, reorders, delays and
// rate-limits them, each direction with settings of its own, and drops chosen datagrams on a
// rule the caller gives. Random choices come from a seeded generator, so a run repeats.
//
// The relay listens on 127.0.0.1 (a free port unless one is given) and forwards to the server's
// address; every datagram from anyone else is the client's, and the server's datagrams go to the
// client that sent last. Each datagram's fate is decided when it arrives.
//
// Between two TUN devices the relay carries IP packets instead, so that TCP can take the same
// spoiled path as the transport.
//
// Threads: Start runs one relay thread; Stop (and the destructor) joins it. The settings and the
// rule may be changed at any time from any thread; the rule runs on the relay thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace lossyrelay {

enum class Direction { kToServer = 0, kToClient = 1 };

struct Impairment {
  double loss = 0.0;       // probability that a datagram is dropped
  double duplicate = 0.0;  // probability that it is sent twice
  double reorder = 0.0;    // probability that it is held back by reorderMs (later ones overtake)
  int reorderMs = 5;
  int delayMs = 0;  // one-way delay of every datagram
  // Link rate in bytes per second (0: unlimited); a datagram that would wait more than queueMs
  // for the link is dropped, as a full router queue drops.
  int64_t rateBytesPerSecond = 0;
  int queueMs = 200;
};

struct RelayCounters {
  uint64_t received = 0;
  uint64_t forwarded = 0;  // queued to be sent on, duplicates included
  uint64_t sent = 0;       // sent on so far (forwarded - sent are still held back)
  uint64_t dropped = 0;    // by loss, rule or full queue
  uint64_t duplicated = 0;
  uint64_t reordered = 0;
};

class LossyRelay {
 public:
  // True drops the datagram. `index` counts the datagrams of that direction from 0.
  using DropRule =
      std::function<bool(Direction direction, const uint8_t* data, size_t length, uint64_t index)>;

  LossyRelay(uint16_t serverPort, uint64_t seed, uint16_t listenPort = 0);
  // Relays IP packets between two TUN devices instead (opened without packet information, each
  // in the network namespace of its side): what is read from clientDevice goes to serverDevice,
  // and back. The caller keeps the devices open while the relay runs; Start makes them
  // non-blocking.
  LossyRelay(int clientDevice, int serverDevice, uint64_t seed);
  ~LossyRelay();
  LossyRelay(const LossyRelay&) = delete;
  LossyRelay& operator=(const LossyRelay&) = delete;

  // Binds and starts the relay thread; false (with errno) when the port cannot be bound.
  bool Start();
  void Stop();
  uint16_t Port() const { return port_; }

  void SetImpairment(Direction direction, const Impairment& impairment) EXCLUDES(lock_);
  void SetDropRule(DropRule rule) EXCLUDES(lock_);
  RelayCounters Counters(Direction direction) const EXCLUDES(lock_);
  // Waits until every datagram of that direction decided so far has been sent on; false after
  // timeoutMs.
  bool WaitUntilDrained(Direction direction, int timeoutMs) const EXCLUDES(lock_);

 private:
  struct Pending;
  void Run() EXCLUDES(lock_);

  const uint16_t serverPort_;
  const uint16_t listenPort_;
  const bool devices_ = false;
  const int clientDevice_ = -1;
  const int serverDevice_ = -1;
  int fd_ = -1;
  int wakeFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;

  mutable platform::Mutex lock_;
  mutable std::condition_variable sentMore_;  // waited on with lock_
  std::mt19937_64 random_ GUARDED_BY(lock_);
  Impairment impairment_[2] GUARDED_BY(lock_);
  DropRule rule_ GUARDED_BY(lock_);
  RelayCounters counters_[2] GUARDED_BY(lock_);
};

}  // namespace lossyrelay
