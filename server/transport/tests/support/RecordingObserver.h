// Channel stand-ins for the socket tests: each records what the socket reports into one
// shared, ordered log that a test can wait on.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/transport/PeerSocketObserver.h"
#include "tests/support/EventLog.h"

namespace Sarvon {
namespace test {

struct SocketEvent {
  int observer = 0;            // index of the observer that got it
  std::string kind;            // authed, data, error, stats, bwe, timeout, closed
  int code = 0;                // code, or the data length
  std::string text;            // error text
  std::vector<uint8_t> bytes;  // data
  NetworkStats stats;
};

// Add: the socket's threads; the rest: the test's.
class SocketEventLog {
 public:
  void Add(SocketEvent event) { events_.Add(std::move(event)); }
  std::vector<SocketEvent> Events() const { return events_.Events(); }
  std::vector<SocketEvent> OfKind(const std::string& kind) const;
  size_t Count(const std::string& kind) const;
  // Waits until `count` events of `kind` are logged; false after timeoutMs.
  bool WaitFor(const std::string& kind, size_t count, int timeoutMs = 5000) const;

 private:
  testing_support::EventLog<SocketEvent> events_;
};

class RecordingObserver : public PeerSocketObserver {
 public:
  RecordingObserver(int index, SocketEventLog* log) : index_(index), log_(log) {}
  virtual ~RecordingObserver() = default;

  void OnPeerAuthed(int code) override;
  int OnPeerSocketData(int length, const uint8_t* datagram) override;
  void OnPeerSocketError(int code, const char* text) override;
  void OnPeerNetworkStats(const NetworkStats* stats) override;
  void OnProberBwe(int estimate) override;
  void OnPeerTimeout(int code) override;
  void OnPeerClosed(int code) override;

 private:
  void Add(const std::string& kind, int code);

  int index_;
  SocketEventLog* log_;
};

}  // namespace test
}  // namespace Sarvon
