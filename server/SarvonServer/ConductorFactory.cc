#include "server/SarvonServer/ConductorFactory.h"

namespace Sarvon {

// The streaming Conductor is not part of this build yet, so the server reports that it cannot
// create it and ends with -1, as it does when a component is missing.
std::unique_ptr<ConductorInterface> CreateConductor(const ServerConfig& /*config*/) {
  return nullptr;
}

}  // namespace Sarvon
