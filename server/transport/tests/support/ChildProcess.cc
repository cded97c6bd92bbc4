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
  return code == -1000 ? -1 : code;
}

}  // namespace test
}  // namespace Sarvon
