#include "server/transport/tests/support/ChildProcess.h"

namespace Sarvon {
namespace test {

ChildProcess::ChildProcess(const std::string& path, const std::vector<std::string>& arguments)
    : started_(program_.Start(path, arguments)) {}

bool ChildProcess::WaitForLine(const std::function<bool(const std::string&)>& match,
                               int timeoutMs,
                               std::string* line) {
  const int index = program_.WaitForLine(match, timeoutMs);
  if (index < 0)
    return false;
  if (line != nullptr)
    *line = program_.Lines()[static_cast<size_t>(index)];
  return true;
}

int ChildProcess::WaitExit(int timeoutMs) {
  const int code = program_.WaitExit(timeoutMs);
  if (code == -1000)
    return -1;
  // Its last lines may still be on their way to the reading thread. The programs run this way
  // start nothing that could hold their output open, so the output ends with them: a wait for a
  // line that nothing matches returns at that end.
  program_.WaitForLine([](const std::string&) { return false; }, timeoutMs);
  return code;
}

}  // namespace test
}  // namespace Sarvon
