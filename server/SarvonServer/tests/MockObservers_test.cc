// The mocks stand in for their interfaces: a call through the interface reaches the mock.
#include "server/SarvonServer/tests/mocks/MockObservers.h"

#include <gtest/gtest.h>

namespace Sarvon {
namespace {

using ::testing::Field;

TEST(MockObserversTest, CallsThroughInterfacesReachMocks) {
  MockControlStreamObserver control;
  ClientConfig client;
  client.runLevel = 1;
  client.appcode = "e30=";
  // Field matches the appcode member alone, so runLevel takes no part in the match.
  EXPECT_CALL(control, OnZMarlClientConnect(Field(&ClientConfig::appcode, "e30=")))
      .WillOnce(::testing::Return(0));
  ControlStreamObserver& controlBase = control;
  // The call goes through the base reference, so it reaches the mock by virtual dispatch and must
  // return the WillOnce value.
  EXPECT_EQ(controlBase.OnZMarlClientConnect(client), 0);

  MockWebRTCConductorObserver webrtc;
  EXPECT_CALL(webrtc, OnClientCommand(1, 2, 3));
  static_cast<WebRTCConductorObserver&>(webrtc).OnClientCommand(1, 2, 3);

  MockCommonWindowObserver window;
  const char record[] = "sk";
  platform::CopyDataMessage message{0, 4, record, sizeof(record), 0, 0};
  // Ref matches only this very object, not an equal copy of it.
  EXPECT_CALL(window, OnCopyData(testing::Ref(message)));
  static_cast<CommonWindowObserver&>(window).OnCopyData(message);
}

}  // namespace
}  // namespace Sarvon
