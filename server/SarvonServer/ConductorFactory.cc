#include "server/SarvonServer/ConductorFactory.h"

namespace Sarvon {

// This build's factory makes no streaming Conductor: the server reports that it cannot create
// one and ends with -1, as it does when a component is missing.
std::unique_ptr<ConductorInterface> CreateConductor(const ServerConfig& /*config*/) {
  return nullptr;
}

}  // namespace Sarvon
