/*
 * Links the program's factory to Conductor::Create, passing its null result on unchanged.
 */
#include "server/program/ConductorFactory.h"

#include "server/program/Conductor.h"

namespace Sarvon {

std::unique_ptr<ConductorInterface> CreateConductor(const ServerConfig& config) {
  return Conductor::Create(config);
}

}  // namespace Sarvon
