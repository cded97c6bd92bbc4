// The input object: the two back-end libraries with the virtual devices, the keyboard, mouse and
// pad handlers, the input-pause mutex with the poll thread, and the routing of client records.
//
// Made and destroyed by the thread that calls CreateInput and DestroyInput; its other operations
// are called from any thread while it exists (the owner guarantees that no call is running when
// it is destroyed). Locks: the keyboard, mouse and pad handlers keep their own (never nested);
// the pause mutex is only tested.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/EventThrottle.h"
#include "modules/input/HostCursor.h"
#include "modules/input/KeyboardInjector.h"
#include "modules/input/MouseInjector.h"
#include "modules/input/PadFeedbackLoop.h"
#include "modules/input/PadHub.h"
#include "modules/input/PadRelayLibrary.h"
#include "modules/input/VirtualDevices.h"
#include "platform/NamedMutex.h"

namespace zq {

class InputCapture {
 public:
  struct Environment {
    std::string backendFolder;  // where vhubctl.dll and PadRelay.dll are, with a trailing '/'
    common::EventThrottle* events = nullptr;
    // Sends a feedback record to the client; empty when the host registered no OnInputData.
    PadHub::FeedbackSender send;
    KeyboardInjector::KeyStateReader keyState;
  };

  explicit InputCapture(Environment environment);
  // Runs UnloadBackends when it has not run.
  virtual ~InputCapture();
  InputCapture(const InputCapture&) = delete;
  InputCapture& operator=(const InputCapture&) = delete;

  // Loads both libraries, makes the devices and opens the pause mutex, then starts the poll
  // thread. A missing library (or export) or a failed mutex shows its message box and ends the
  // process with exit code 1: the host cannot carry on without input.
  void LoadBackends();
  // Stops the poll thread, destroys the devices, unplugs this process's pads, frees both libraries
  // and closes the mutex.
  void UnloadBackends();

  // Routes one client record (any thread); dropped silently while paused, and when empty, null or
  // of an unknown type.
  void DispatchInputMessage(const uint8_t* message, int length);
  // The data channel's path: pad records pass unchanged, a 21-byte record is applied as the key
  // state and the mouse record it holds.
  void InputZmarlOptions(const uint8_t* message, int length, int mode);
  void InputChar(const uint8_t* keys, int length) { keyboard_.InputChar(keys, length); }
  bool NotifyCursorStatus(int status) { return mouse_.SetCursorStatus(status); }
  // Releases the keyboard and the mouse buttons, recentres the absolute pointer.
  void ResetInputState();
  // The client has gone: as ResetInputState, and every pad is set to its neutral state.
  void ReleaseEverything();

  bool paused() const { return loop_ == nullptr || loop_->paused(); }

 private:
  [[noreturn]] static void Fail(const char* text);
  // Parses a record of exactly Message::kLength bytes and hands it to `handle`; another length is
  // reported with `lengthError`.
  template <typename Message, typename Handler>
  void Deliver(const uint8_t* message, int length, int lengthError, Handler handle);
  void EchoCursorPosition();

  Environment env_;
  VirtualDevices devices_;
  PadRelayLibrary relay_;
  HostCursor cursor_;
  KeyboardInjector keyboard_;
  MouseInjector mouse_;
  PadHub pads_;
  std::unique_ptr<platform::NamedMutex> pauseMutex_;
  std::unique_ptr<PadFeedbackLoop> loop_;
  bool loaded_ = false;
};

}  // namespace zq
