// GoogleMock double of what main needs of the Conductor.
#pragma once

#include <gmock/gmock.h>

#include "server/program/ConductorInterface.h"

namespace Sarvon {

class MockConductor final : public ConductorInterface {
 public:
  MOCK_METHOD(void, Start, (), (override));
  MOCK_METHOD(void, Stop, (), (override));
  MOCK_METHOD(void, DoZMarlPeerAuthed, (uint64_t session), (override));
  MOCK_METHOD(void, DoZMarlPeerClosed, (uint64_t session), (override));
};

}  // namespace Sarvon
