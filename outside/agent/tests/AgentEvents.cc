#include "outside/agent/tests/AgentEvents.h"

#include <chrono>

namespace outside {
namespace test {

SignalAgent::EventSink AgentEvents::Sink() {
  return [this](const std::string& event, int connection, const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    events_.push_back(event + " " + std::to_string(connection) + " " + text);
    changed_.notify_all();
  };
}

bool AgentEvents::WaitFor(const std::string& prefix, size_t count, std::string* found) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::seconds(20), [&] {
    size_t seen = 0;
    for (const std::string& event : events_) {
      if (event.rfind(prefix, 0) == 0 && ++seen == count) {
        if (found)
          *found = event;
        return true;
      }
    }
    return false;
  });
}

}  // namespace test
}  // namespace outside
