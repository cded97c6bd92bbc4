/*
 * Gathers every observer's reports into a single ordered log shared by several observers.
 * RecordingObserver turns each socket callback into a SocketEvent tagged with its own index and a
 * kind string, and SocketEventLog lets the test filter, count and wait on those events by kind.
 */
#include "server/transport/tests/support/RecordingObserver.h"

#include <utility>

namespace Sarvon {
namespace test {

// Filters a snapshot of the log, so events added during the scan are not seen.
std::vector<SocketEvent> SocketEventLog::OfKind(const std::string& kind) const {
  std::vector<SocketEvent> found;
  for (const SocketEvent& event : Events()) {
    if (event.kind == kind)
      found.push_back(event);
  }
  return found;
}

size_t SocketEventLog::Count(const std::string& kind) const {
  return events_.CountIf([&kind](const SocketEvent& event) { return event.kind == kind; });
}

// The predicate recounts the whole log each time it is checked, so events of other kinds never
// satisfy it.
bool SocketEventLog::WaitFor(const std::string& kind, size_t count, int timeoutMs) const {
  return events_.WaitFor(
      [&](const std::vector<SocketEvent>& events) {
        size_t seen = 0;
        for (const SocketEvent& event : events)
          seen += event.kind == kind;
        return seen >= count;
      },
      timeoutMs);
}

// Shared helper for callbacks that carry only a code; events with bytes, text or stats are filled
// in their own methods.
void RecordingObserver::Add(const std::string& kind, int code) {
  SocketEvent event;
  event.observer = index_;
  event.kind = kind;
  event.code = code;
  log_->Add(std::move(event));
}

void RecordingObserver::OnPeerAuthed(int code) {
  Add("authed", code);
}

// Copies the datagram into the event so the log keeps it after the call returns; the length is
// stored both as code and as the byte count. Returns 0 for every datagram.
int RecordingObserver::OnPeerSocketData(int length, const uint8_t* datagram) {
  SocketEvent event;
  event.observer = index_;
  event.kind = "data";
  event.code = length;
  event.bytes.assign(datagram, datagram + length);
  log_->Add(std::move(event));
  return 0;
}

void RecordingObserver::OnPeerSocketError(int code, const char* text) {
  SocketEvent event;
  event.observer = index_;
  event.kind = "error";
  event.code = code;
  event.text = text;
  log_->Add(std::move(event));
}

void RecordingObserver::OnPeerNetworkStats(const NetworkStats* stats) {
  SocketEvent event;
  event.observer = index_;
  event.kind = "stats";
  // The stats are copied by value, so the logged event does not point into the caller's memory.
  event.stats = *stats;
  log_->Add(std::move(event));
}

void RecordingObserver::OnProberBwe(int estimate) {
  Add("bwe", estimate);
}

void RecordingObserver::OnPeerTimeout(int code) {
  Add("timeout", code);
}

void RecordingObserver::OnPeerClosed(int code) {
  Add("closed", code);
}

}  // namespace test
}  // namespace Sarvon
