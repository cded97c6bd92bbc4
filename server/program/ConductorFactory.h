// The Conductor factory that the program links: ConductorFactory.cc in the product, a double in
// the tests' build of the program.
#pragma once

#include <memory>

#include "server/program/ConductorInterface.h"

namespace Sarvon {

std::unique_ptr<ConductorInterface> CreateConductor(const ServerConfig& config);

}  // namespace Sarvon
