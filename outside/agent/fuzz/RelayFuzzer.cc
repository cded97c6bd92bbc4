// Feeds arbitrary texts through the relay as messages of the server and of the page, in a session
// set up so far that every kind of message is read. The input's lines alternate between the two
// sides: a line starting with 'S' is the server's, any other the page's.
#include <cstddef>
#include <cstdint>
#include <string>

#include "outside/agent/ClientRelay.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  outside::ClientRelay relay(outside::ClientRelay::Settings{});
  relay.OnServerOpen();
  relay.OnServerText(R"({"type":"submit_sk","sk":"0123456789abcdef0123456789abcdef"})");
  relay.OnPageOpen(1);
  const std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos)
      end = input.size();
    const std::string line = input.substr(start, end - start);
    if (!line.empty() && line[0] == 'S')
      relay.OnServerText(line.substr(1));
    else
      relay.OnPageText(1, line);
    start = end + 1;
  }
  relay.OnCloseGraceOver(relay.OnPageClose(1).closeGracePage);
  return 0;
}
