// The stand-in video module's own exports for tests: make a call fail, change what it
// delivers, raise an event, and read what the server handed in. Resolved by name (dlsym) from
// the loaded TolvaneVideo.dll.
#pragma once

#include <cstdint>

#include "common/VideoModuleApi.h"

// Results of the module's calls besides 0.
enum TolvaneVideoResult : int32_t {
  kTolvaneVideoNotCreated = 1,    // GetEncodedFrame or Reconfigure before CreateVideoProcessor
  kTolvaneVideoBadParams = 2,     // size not even or below 16, fps or bitrate not above 0
  kTolvaneVideoEncoderError = 3,  // libopenh264 refused the settings or the picture
  kTolvaneVideoNoBuffer = 4,      // the request has no buffer
};

// What GetEncodedFrame delivers.
enum TolvaneVideoOutput : int32_t {
  kTolvaneVideoOutputNormal = 0,
  kTolvaneVideoOutputEmpty = 1,      // result 0 with size 0
  kTolvaneVideoOutputIgnoreKey = 2,  // key-frame requests are not honoured
};

// Where the picture comes from.
enum TolvaneVideoSource : int32_t {
  kTolvaneVideoSourceNone = 0,
  kTolvaneVideoSourcePattern = 1,
  kTolvaneVideoSourceX = 2,
};

struct TolvaneVideoState {
  int32_t inits;         // InitSarvonVideo calls
  int32_t creates;       // CreateVideoProcessor calls
  int32_t reconfigures;  // Reconfigure calls
  int32_t frames;        // access units delivered
  int32_t keyFrames;     // of them key frames
  int32_t source;        // TolvaneVideoSource of the current picture
  VideoParams created;   // as handed to the last CreateVideoProcessor
  VideoParams current;   // as last applied
  int32_t lastCursorHidden;
  int64_t lastFrameNs;  // time the last delivered GetEncodedFrame spent inside the module
};

// Makes the named call ("InitSarvonVideo", "SetVideoCallbacks", "CreateVideoProcessor",
// "Reconfigure", "GetEncodedFrame") return `result` from now on (0 ends the failure; for
// InitSarvonVideo any non-zero result means a null handle). Returns 0, or -1 for an unknown name.
using TolvaneVideoFailFn = int32_t (*)(const char* call, int32_t result);
// Sets the output mode (TolvaneVideoOutput).
using TolvaneVideoSetOutputFn = void (*)(int32_t mode);
// Calls the registered event callback from a thread of the module and waits for it; 0 when a
// callback was registered, -1 otherwise.
using TolvaneVideoRaiseEventFn = int32_t (*)(int32_t code, const char* text);
// Copies the module's counters and parameters; clears nothing.
using TolvaneVideoGetStateFn = void (*)(TolvaneVideoState* state);
// Forgets failures, output mode and counters (between tests of one process).
using TolvaneVideoResetFn = void (*)();
