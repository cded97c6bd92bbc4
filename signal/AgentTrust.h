// Decides whether the process at the other end of the signalling connection may be trusted with
// the session key: the socket the agent listens on (and the agent's end of our connection) must
// belong to a process that runs as the same user as this program, or as root.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>

namespace Sarvon {

class AgentTrust {
 public:
  // The agent's loopback port and the local port of our connection to it. Returns true when
  // trusted; otherwise *why says what was found.
  static bool Check(uint16_t agentPort, uint16_t localPort, std::string* why);

  // The same with the tables and the process folder named, and the user to compare with.
  static bool Check(uint16_t agentPort,
                    uint16_t localPort,
                    uid_t self,
                    const std::string& procRoot,
                    std::string* why);
};

}  // namespace Sarvon
