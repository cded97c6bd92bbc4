// The signalling library's function block and callback table. Both belong to the caller (the
// server's ControlStream): the caller writes the version word, TolvaneSignalClient's
// InitSarvonSignalClient fills the function slots, and the caller hands its callback table over
// through SetCallbacks. The layouts are fixed; every slot stays where it is.
#pragma once

#include <cstdint>

extern "C" {

struct SignalCallbacks;

// Version word the caller writes into SignalApi::version.
enum : uint32_t { kSignalApiVersion = 1 };

typedef int (*SignalSendCreateFn)();
typedef int (*SignalIsReadyFn)();
typedef void (*SignalSetCallbacksFn)(const SignalCallbacks* table, void* user);
typedef int (*SignalSendSdpFn)(const char* type, const char* sdp, int clientId);
typedef int (*SignalSendCandidateFn)(const char* candidate,
                                     const char* sdpMid,
                                     int sdpMLineIndex,
                                     int clientId);
typedef int (*SignalSubmitSkFn)(const char* sk);
// The states that SetIceState takes.
enum IceReport : int {
  kIceReportConnected = 0,
  kIceReportDisconnected = 1,
  kIceReportCleared = 2,  // back to the state before a client, nothing sent
};

typedef int (*SignalSetIceStateFn)(int state);

// Slots 2, 6 and 9 hold the same readiness check.
struct SignalApi {
  uint32_t version;                     // 0: written by the caller, must be 1
  SignalSendCreateFn SendCreate;        // 1
  SignalIsReadyFn IsReady;              // 2
  SignalSetCallbacksFn SetCallbacks;    // 3
  SignalSendSdpFn SendSdp;              // 4
  SignalSendCandidateFn SendCandidate;  // 5
  SignalIsReadyFn IsReady2;             // 6
  SignalSubmitSkFn SubmitSk;            // 7: 0 acknowledged, 1 not acknowledged, -1 no key
  SignalSetIceStateFn SetIceState;      // 8: an IceReport
  SignalIsReadyFn IsReady3;             // 9
};

// Every callback the library calls gets a client id (always 0) and the user pointer last.
typedef int (*SignalReservedFn)();
typedef int (*SignalOnTurnServersFn)(const char* list, int clientId, void* user);
typedef int (*SignalOnHttpHandshakeFn)(int version,
                                       int bitrate,
                                       int fps,
                                       int numlock,
                                       int capslock,
                                       int deviceState,
                                       const char* channel,
                                       int deviceType,
                                       const char* endpointType,
                                       int runLevel,
                                       const char* appcode,
                                       int clientId,
                                       void* user);
typedef int (
    *SignalOnResolutionGetFn)(int* count, int** heights, int** widths, int clientId, void* user);
typedef int (*SignalOnClientResolutionSetFn)(int height, int width, int clientId, void* user);
typedef int (*SignalOnChangeBitrateFn)(int bitrate, int clientId, void* user);
typedef int (*SignalOnChangeFpsFn)(int fps, int clientId, void* user);
typedef int (*SignalOnRemoteSdpFn)(const char* type, const char* sdp, int clientId, void* user);
typedef int (*SignalOnRemoteCandidateFn)(const char* candidate,
                                         const char* sdpMid,
                                         int sdpMLineIndex,
                                         int clientId,
                                         void* user);
typedef void (*SignalOnClipboardTextFn)(const char* text, int clientId, void* user);
typedef void (*SignalOnInOutTimeFn)(const char* userName,
                                    const char* inTime,
                                    const char* outTime,
                                    int outReason,
                                    int connectionTimes,
                                    void* user);
typedef int (*SignalOnRepairAppFn)(int mode, int clientId, void* user);
typedef void (*SignalOnSignalErrorFn)(int code, const char* text, int clientId, void* user);
typedef void (*SignalOnSignalLogFn)(void* a, void* b, void* c, void* d, const char* format, ...);
typedef void (*SignalOnConnCloseFn)(int clientId, void* user);
typedef int (*SignalOnRuntimeSetQualityFn)(int width,
                                           int height,
                                           int bitrate,
                                           int fps,
                                           int clientId,
                                           void* user);

// The library calls only slots 2, 3, 4, 5, 7, 8, 9, 10, 16 and 17; the others keep the layout.
struct SignalCallbacks {
  void* Reserved0;                                      // 0
  SignalReservedFn Reserved1;                           // 1
  SignalOnTurnServersFn OnTurnServers;                  // 2
  SignalOnHttpHandshakeFn OnHttpHandshake;              // 3
  SignalOnResolutionGetFn OnResolutionGet;              // 4
  SignalOnClientResolutionSetFn OnClientResolutionSet;  // 5
  SignalReservedFn Reserved6;                           // 6
  SignalOnChangeBitrateFn OnChangeBitrate;              // 7
  SignalOnChangeFpsFn OnChangeFps;                      // 8
  SignalOnRemoteSdpFn OnRemoteSdp;                      // 9
  SignalOnRemoteCandidateFn OnRemoteCandidate;          // 10
  SignalOnClipboardTextFn OnClipboardText;              // 11
  SignalOnInOutTimeFn OnInOutTime;                      // 12
  SignalOnRepairAppFn OnRepairApp;                      // 13
  SignalOnSignalErrorFn OnSignalError;                  // 14
  SignalOnSignalLogFn OnSignalLog;                      // 15
  SignalOnConnCloseFn OnConnClose;                      // 16
  SignalOnRuntimeSetQualityFn OnRuntimeSetQuality;      // 17
};

// The two exports of TolvaneSignalClient, resolved by name.
typedef void* (*InitSarvonSignalClientFn)(SignalApi* api);
typedef void (*UninitSarvonSignalClientFn)(void* handle);

}  // extern "C"

static_assert(sizeof(SignalApi) == 10 * sizeof(void*), "SignalApi: version word and nine slots");
static_assert(sizeof(SignalCallbacks) == 18 * sizeof(void*), "SignalCallbacks: 18 slots");
