#include "modules/input/InputModule.h"

#include <string>
#include <utility>

InputModule::InputModule(std::string backendFolder,
                         common::EventThrottle::Clock clock,
                         zq::KeyboardInjector::KeyStateReader keyState)
    : backendFolder_(std::move(backendFolder)),
      keyState_(std::move(keyState)),
      events_(std::move(clock)) {}

InputModule::~InputModule() {
  DestroyInput();
}

void InputModule::SetInputObserver(const InputModuleCallbacks* callbacks, void* user) {
  {
    platform::WriterLock guard(&observerLock_);
    callbacks_ = callbacks;
    user_ = user;
  }
  events_.SetEventFunction(callbacks != nullptr ? callbacks->OnInputEvent : nullptr, user);
  events_.Forget({10001, 10002, 10003, 11001, 11002, 11003, 12001, 12002, 12003, 12004, 12005,
                  13001, 13002, 13003, 13004, 13005});
}

void InputModule::ReportUnthrottled(const char* text) {
  platform::ReaderLock guard(&observerLock_);
  if (callbacks_ != nullptr && callbacks_->OnInputEvent != nullptr) {
    callbacks_->OnInputEvent(0, text, user_);
  }
}

void InputModule::SendFeedback(const uint8_t* data, int length) {
  platform::ReaderLock guard(&observerLock_);
  if (callbacks_ != nullptr && callbacks_->OnInputData != nullptr) {
    callbacks_->OnInputData(data, length, user_);
  }
}

bool InputModule::WithInput(const char* slot, const std::function<void(zq::InputCapture&)>& use) {
  {
    platform::ReaderLock guard(&objectLock_);
    if (input_) {
      use(*input_);
      return true;
    }
  }
  ReportUnthrottled((std::string("SarvonInput - ") + slot + " - input is nullpter!").c_str());
  return false;
}

int InputModule::CreateInput() {
  platform::WriterLock guard(&objectLock_);
  if (input_) {
    ReportUnthrottled("SarvonInput - CreateInput - input is not nullpter!");
    DestroyLocked();
  }
  zq::InputCapture::Environment environment;
  environment.backendFolder = backendFolder_;
  environment.events = &events_;
  environment.keyState = keyState_;
  bool feedback = false;
  {
    platform::ReaderLock observer(&observerLock_);
    feedback = callbacks_ != nullptr && callbacks_->OnInputData != nullptr;
  }
  if (feedback) {
    environment.send = [this](const uint8_t* data, int length) { SendFeedback(data, length); };
  }
  input_ = std::make_unique<zq::InputCapture>(std::move(environment));
  input_->LoadBackends();
  input_->ResetInputState();
  return 0;
}

void InputModule::DestroyLocked() {
  if (!input_)
    return;
  input_->UnloadBackends();
  input_.reset();
}

int InputModule::DestroyInput() {
  platform::WriterLock guard(&objectLock_);
  DestroyLocked();
  return 0;
}

int InputModule::ResetInput() {
  return WithInput("ResetInput", [](zq::InputCapture& input) { input.ResetInputState(); }) ? 0 : -1;
}

void InputModule::ClientConnected() {
  WithInput("ClientConnected", [](zq::InputCapture&) {});
}

// A client that vanishes must not leave keys, buttons or pads held on the host.
void InputModule::ClientClosed() {
  WithInput("ClientClosed", [](zq::InputCapture& input) { input.ReleaseEverything(); });
}

void InputModule::ClearInputStatus() {
  WithInput("ClearInputStatus", [](zq::InputCapture& input) { input.ResetInputState(); });
}

void InputModule::InputChar(const uint8_t* keys, int length) {
  WithInput("InputChar", [&](zq::InputCapture& input) { input.InputChar(keys, length); });
}

void InputModule::InputOptions(const uint8_t* message, int length) {
  WithInput("InputOptions",
            [&](zq::InputCapture& input) { input.DispatchInputMessage(message, length); });
}

void InputModule::InputZmarlOptions(const uint8_t* message, int length, int mode) {
  WithInput("InputZmarlOptions",
            [&](zq::InputCapture& input) { input.InputZmarlOptions(message, length, mode); });
}

void InputModule::NotifyCursorStatus(int status) {
  bool accepted = true;
  WithInput("NotifyCursorStatus",
            [&](zq::InputCapture& input) { accepted = input.NotifyCursorStatus(status); });
  if (!accepted)
    ReportUnthrottled("SarvonInput - NotifyCursorStatus - status error!");
}
