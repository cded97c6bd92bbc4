// The events an agent reports, kept for a test to wait on. A fixture declares it before the
// agent, so the agent stops (and its sink falls silent) before this goes.
#pragma once

#include <string>
#include <vector>

#include "outside/agent/SignalAgent.h"
#include "tests/support/EventLog.h"

namespace outside {
namespace test {

class AgentEvents {
 public:
  // A sink that records each event as "<event> <connection> <text>"; any thread.
  SignalAgent::EventSink Sink();
  // Waits up to 20 s until count events start with prefix; the count-th in *found when given.
  bool WaitFor(const std::string& prefix, size_t count = 1, std::string* found = nullptr);

 private:
  testing_support::EventLog<std::string> events_;
};

}  // namespace test
}  // namespace outside
