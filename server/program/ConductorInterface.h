// What main needs of the Conductor: start it, hand it the main thread's peer messages, stop it.
// The Conductor implements this beside its observer interfaces.
#pragma once

#include <cstdint>
#include <memory>

#include "server/core/ServerConfig.h"

namespace Sarvon {

class ConductorInterface {
 public:
  virtual ~ConductorInterface() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  // Main-thread handlers of WM_PEER_AUTHED and WM_PEER_CLOSE; session is the message's wParam,
  // the number of the client session the message was posted for.
  virtual void DoZMarlPeerAuthed(uint64_t session) = 0;
  virtual void DoZMarlPeerClosed(uint64_t session) = 0;
};

// Creates the Conductor from the start record; null when it cannot be created.
using ConductorFactory = std::unique_ptr<ConductorInterface> (*)(const ServerConfig& config);

}  // namespace Sarvon
