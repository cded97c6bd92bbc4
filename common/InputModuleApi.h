// The input library's edge: its function block, callback table, the client's input records with
// their type bytes and error codes, and the feedback records it sends back. The server owns the
// block and the callback table; TolvaneInput.dll fills the block through InitSarvonInput and
// keeps the table by pointer.
#pragma once

#include <cstdint>

// The callback table, kept by pointer; every callback receives the user pointer last. Texts and
// data are valid only during the call.
struct InputModuleCallbacks {
  // Numbered events (InputErrorCode, throttled) and code 0 for unthrottled texts.
  void (*OnInputEvent)(int code, const char* text, void* user);
  // Never called by the library (the server puts its pass-through function here).
  void* (*Unused)(void* a, void* b, void* c, void* d);
  // Feedback records for the client (InputFeedbackType), on the pad poll thread or on the thread
  // that handed over the record that caused them.
  void (*OnInputData)(const uint8_t* data, int length, void* user);
};

// The function block: the caller writes the version word (100), InitSarvonInput fills the eleven
// slots in this order.
struct InputModuleApi {
  uint32_t version;
  int (*CreateInput)();
  int (*ResetInput)();
  int (*DestroyInput)();
  void (*ClientConnected)();
  void (*ClientClosed)();
  void (*ClearInputStatus)();
  void (*InputChar)(const uint8_t* keys, int length);
  void (*InputOptions)(const uint8_t* message, int length);
  void (*InputZmarlOptions)(const uint8_t* message, int length, int mode);
  void (*NotifyCursorStatus)(int status);
  void (*SetInputObserver)(const InputModuleCallbacks* callbacks, void* user);
};

// Exports of TolvaneInput.dll, resolved by name.
using InitSarvonInputFn = void* (*)(InputModuleApi* block);
using UninitSarvonInputFn = void (*)();

// The first byte of a client input record, and each record's one exact length.
enum InputMessageType : uint8_t {
  kInputKeyboardState = 1,  // KeyboardStateMessage
  kInputMouse = 2,          // MouseMessage
  kInputPadState = 3,       // PadStateMessage
  kInputPadPlug = 4,        // PadPlugMessage
  kInputKeyEvent = 5,       // KeyEventMessage
  kInputMouseButton = 6,    // MouseButtonMessage
};

constexpr int kKeyboardStateMessageLength = 10;
constexpr int kMouseMessageLength = 12;
constexpr int kPadStateMessageLength = 15;
constexpr int kPadPlugMessageLength = 3;
constexpr int kKeyEventMessageLength = 5;
constexpr int kMouseButtonMessageLength = 13;
// The combined keyboard and mouse record of the data channel.
constexpr int kZmarlInputMessageLength = 21;

// The third argument of InputZmarlOptions.
enum ZmarlInputMode : int {
  kZmarlInputKeepMode = 200,
  kZmarlInputRelativeMouse = 201,
};

// NotifyCursorStatus values: the mouse mode.
enum CursorStatus : int {
  kCursorStatusRelative = 0,  // the client hides the cursor
  kCursorStatusAbsolute = 1,  // the client shows the cursor
};

// Numbered events of the input library, throttled to one per code in any 10 seconds.
enum InputErrorCode : int {
  kInputErrorVhubctlLoad = 10001,      // "vhubctl.dll load fail!"
  kInputErrorPadRelayLoad = 10002,     // "PadRelay.dll load fail!"
  kInputErrorZmarlLength = 10003,      // "data len error! %d"
  kInputErrorKeyboardLength = 11001,   // type 1 length
  kInputErrorKeyEventLength = 11002,   // type 5 length
  kInputErrorKeyboardUnused = 11003,   // never reported
  kInputErrorMouseLength = 12001,      // type 2 length
  kInputErrorButtonLength = 12002,     // type 6 length
  kInputErrorMousePosition = 12003,    // "pos error! x: %d, y: %d" (type 2)
  kInputErrorButtonPosition = 12004,   // "pos error! x: %d, y: %d" (type 6 move)
  kInputErrorButtonValue = 12005,      // "value error! %d"
  kInputErrorPadStateLength = 13001,   // type 3 length
  kInputErrorPadPlugLength = 13002,    // type 4 length
  kInputErrorPadStatus = 13003,        // "status error! add failer! %d" / "status error! %d"
  kInputErrorPadId = 13004,            // "id error! %d"
  kInputErrorPadNotConnected = 13005,  // "not conn! %d"
};

// The first byte of a record handed to OnInputData.
enum InputFeedbackType : uint8_t {
  kFeedbackPadVibration = 1,    // 01 id large large small small 00
  kFeedbackCursorPosition = 2,  // 02 x(u16) y(u16) 00
};

constexpr int kPadVibrationMessageLength = 7;
constexpr int kCursorPositionMessageLength = 6;

// The name of the mutex that another process holds to pause remote input.
constexpr const char kInputPauseMutexName[] = "FBF5C1D6_3FDE_49FF_AB16_E53AF2028422";
