#include "server/transport/tests/support/RecordingObserver.h"

#include <utility>

namespace Sarvon {
namespace test {

void SocketEventLog::Add(SocketEvent event) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(std::move(event));
  }
  changed_.notify_all();
}

std::vector<SocketEvent> SocketEventLog::Events() const {
  std::lock_guard<std::mutex> hold(lock_);
  return events_;
}

std::vector<SocketEvent> SocketEventLog::OfKind(const std::string& kind) const {
  std::vector<SocketEvent> found;
  for (const SocketEvent& event : Events()) {
    if (event.kind == kind)
      found.push_back(event);
  }
  return found;
}

size_t SocketEventLog::Count(const std::string& kind) const {
  return OfKind(kind).size();
}

bool SocketEventLog::WaitFor(const std::string& kind, size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] {
    size_t seen = 0;
    for (const SocketEvent& event : events_)
      seen += event.kind == kind;
    return seen >= count;
  });
}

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
