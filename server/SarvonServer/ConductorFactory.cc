/*
 * Hands out a Conductor behind ConductorInterface, so callers see only the interface.
 */
#include "server/SarvonServer/ConductorFactory.h"

#include "server/SarvonServer/Conductor.h"

namespace Sarvon {

std::unique_ptr<ConductorInterface> CreateConductor(const ServerConfig& config) {
  return Conductor::Create(config);
}

}  // namespace Sarvon
