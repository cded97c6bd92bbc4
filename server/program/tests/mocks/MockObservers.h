// GoogleMock doubles of the server's observer interfaces, for the tests of the components that
// call them.
#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <string>

#include "server/core/AudioCaptureObserver.h"
#include "server/core/CommonWindowObserver.h"
#include "server/core/ControlStreamObserver.h"
#include "server/core/CursorProcessorObserver.h"
#include "server/core/InputServiceObserver.h"
#include "server/core/SarvonManagementObserver.h"
#include "server/core/VideoProcessorObserver.h"
#include "server/program/SarvonWindowObserver.h"
#include "server/udp/SarvonConductorObserver.h"
#include "server/webrtc/WebRTCConductorObserver.h"

namespace Sarvon {

// Each MOCK_METHOD overrides the observer method with the same signature and records the call for
// EXPECT_CALL; a call with no expectation set falls back to the default action.
class MockControlStreamObserver final : public ControlStreamObserver {
 public:
  MOCK_METHOD(void, OnClientConnected, (int kind, int clientId, int inputMode), (override));
  MOCK_METHOD(void, OnSignalClosed, (int clientId), (override));
  MOCK_METHOD(void, OnClientEvent, (int code, int value), (override));
  // All five arguments are taken by value, so matchers compare the strings the caller passed, as
  // in OnInOutTime("u", _, _, 2, _).
  MOCK_METHOD(void,
              OnInOutTime,
              (std::string userName,
               std::string inTime,
               std::string outTime,
               int outReason,
               int connectionTimes),
              (override));
  MOCK_METHOD(void, OnRemoteSdp, (std::string type, std::string sdp, int clientId), (override));
  MOCK_METHOD(void,
              OnRemoteCandidate,
              (std::string candidate, std::string sdpMid, int sdpMLineIndex, int clientId),
              (override));
  MOCK_METHOD(void, OnRequestKeyFrame, (), (override));
  // With no action set, the int-returning methods here (OnRepairApp and the two client-connect
  // calls) return 0, the default value gmock gives an int.
  MOCK_METHOD(int, OnRepairApp, (int mode, int value), (override));
  MOCK_METHOD(void, OnChangeBitrate, (int kbps, int clientId), (override));
  // The ClientConfig copy is handed to matchers and actions, so a test can inspect it with Field
  // or keep it with SaveArg<0>.
  MOCK_METHOD(int, OnSarvonClientConnect, (ClientConfig client), (override));
  MOCK_METHOD(int, OnZMarlClientConnect, (ClientConfig client), (override));
  MOCK_METHOD(void, OnChangeFps, (int fps), (override));
  MOCK_METHOD(void, OnTurnServers, (std::string list), (override));
  MOCK_METHOD(void, OnChangeQuality, (int width, int height, int bitrate, int fps), (override));
};

// Double for the WebRTC conductor's callbacks: local SDP and candidates, ICE state and client
// commands.
class MockWebRTCConductorObserver final : public WebRTCConductorObserver {
 public:
  MOCK_METHOD(void, OnLocalSdp, (std::string type, std::string sdp), (override));
  MOCK_METHOD(void,
              OnLocalCandidate,
              (std::string candidate, int sdpMLineIndex, std::string sdpMid),
              (override));
  MOCK_METHOD(void, OnIceState, (int state), (override));
  // The three bytes arrive as separate uint8_t arguments, so each can be matched on its own.
  MOCK_METHOD(void, OnClientCommand, (uint8_t a, uint8_t b, uint8_t c), (override));
};

class MockSarvonManagementObserver final : public SarvonManagementObserver {
 public:
  MOCK_METHOD(void, OnSessionKey, (std::string sk), (override));
  MOCK_METHOD(void, OnLauncherTurnServers, (std::string list), (override));
  MOCK_METHOD(void, OnCloseSignal, (), (override));
};

class MockSarvonWindowObserver final : public SarvonWindowObserver {
 public:
  MOCK_METHOD(void, OnWindowEvent, (int code), (override));
  MOCK_METHOD(void, OnProcessStarted, (), (override));
  MOCK_METHOD(void, OnMousePosition, (int x, int y), (override));
};

class MockSarvonConductorObserver final : public SarvonConductorObserver {
 public:
  MOCK_METHOD(void, OnPeerTimeout, (), (override));
  MOCK_METHOD(void, OnPeerClosed, (), (override));
};

class MockAudioCaptureObserver final : public AudioCaptureObserver {
 public:
  // By default only the pointer is matched; to check the audio bytes, With(Args<2,
  // 1>(ElementsAre(...))) reads data as an array of length elements during the call.
  MOCK_METHOD(void, OnAudioFrame, (int sampleRate, int length, const uint8_t* data), (override));
};

class MockVideoProcessorObserver final : public VideoProcessorObserver {
 public:
  // For video the pointer and length are arguments 1 and 2, so Args<1, 2> selects them.
  MOCK_METHOD(void, OnVideoFrame, (int kind, const uint8_t* data, int length), (override));
};

class MockCursorProcessorObserver final : public CursorProcessorObserver {
 public:
  MOCK_METHOD(void, OnCursorEvent, (int code, int value), (override));
};

class MockInputServiceObserver final : public InputServiceObserver {
 public:
  MOCK_METHOD(void, OnInputStatus, (int code, int value), (override));
  // Here data and length are arguments 0 and 1; SaveArg would keep only the pointer, not the
  // bytes.
  MOCK_METHOD(void, OnInputFeedback, (const uint8_t* data, int length), (override));
};

class MockCommonWindowObserver final : public CommonWindowObserver {
 public:
  // The message comes by const reference, so a matcher reads the caller's object during the call,
  // while SaveArg keeps a copy.
  MOCK_METHOD(void, OnCopyData, (const platform::CopyDataMessage& message), (override));
};

}  // namespace Sarvon
