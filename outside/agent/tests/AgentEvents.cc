/*
 * Turns each event an agent reports into one string "<event> <connection> <text>" in a shared log,
 * and lets a test block until enough events with a given beginning have arrived.
 */
#include "outside/agent/tests/AgentEvents.h"

namespace outside {
namespace test {

SignalAgent::EventSink AgentEvents::Sink() {
  return [this](const std::string& event, int connection, const std::string& text) {
    events_.Add(event + " " + std::to_string(connection) + " " + text);
  };
}

bool AgentEvents::WaitFor(const std::string& prefix, size_t count, std::string* found) {
  return events_.WaitFor(
      [&](const std::vector<std::string>& events) {
        size_t seen = 0;
        for (const std::string& event : events) {
          // Events are counted in the order they arrived: with count 2, the second event starting
          // with prefix is the one put in *found, and the wait ends there.
          if (event.rfind(prefix, 0) == 0 && ++seen == count) {
            if (found)
              *found = event;
            return true;
          }
        }
        return false;
      },
      20000);
}

}  // namespace test
}  // namespace outside
