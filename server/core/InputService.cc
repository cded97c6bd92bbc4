/*
 * Loads the input library and asks its init export to fill a versioned function block. It then
 * registers a callback table with this object as the user pointer. Each forwarding method calls a
 * block entry only when the library filled that entry in. Callbacks come back as static functions
 * that cast the user pointer back: events are printed and posted to the report thread, and
 * feedback goes to the observer set at that moment.
 */
#include "server/core/InputService.h"

#include <cstdio>

#include "common/Utility.h"
#include "server/core/ReportMessages.h"

namespace Sarvon {

std::unique_ptr<InputService> InputService::Create() {
  std::unique_ptr<InputService> service(new InputService());
  if (!service->Load())
    return nullptr;
  return service;
}

bool InputService::Load() {
  // A library that does not load prints nothing here: the input library shows its own message.
  if (entries_.Load(GetModuleDirA() + "TolvaneInput.dll", "InitSarvonInput", "UninitSarvonInput") !=
      LibraryLoad::kLoaded)
    return false;
  callbacks_.OnInputEvent = &InputService::OnInputEvent;
  callbacks_.Unused = &InputService::PassThroughCallback;
  callbacks_.OnInputData = &InputService::OnInputData;
  // The version is set before init, so the library knows which block layout to fill. The callbacks
  // are set before SetInputObserver hands the table over.
  api_.version = 100;
  handle_ = entries_.init(&api_);
  if (!handle_ || !api_.SetInputObserver)
    return false;
  api_.SetInputObserver(&callbacks_, this);
  return true;
}

int InputService::CreateInput() {
  // Returns -1 when the library supplied no CreateInput.
  return api_.CreateInput ? api_.CreateInput() : -1;
}

void InputService::ClientConnected() {
  if (api_.ClientConnected)
    api_.ClientConnected();
}

void InputService::ClientClosed() {
  if (api_.ClientClosed)
    api_.ClientClosed();
}

void InputService::ClearInputStatus() {
  if (api_.ClearInputStatus)
    api_.ClearInputStatus();
}

void InputService::InputOptions(const uint8_t* data, int length) {
  if (api_.InputOptions)
    api_.InputOptions(data, length);
}

void InputService::InputZmarlOptions(const uint8_t* data, int length, int mode) {
  if (api_.InputZmarlOptions)
    api_.InputZmarlOptions(data, length, mode);
}

void InputService::NotifyCursorStatus(int status) {
  if (api_.NotifyCursorStatus)
    api_.NotifyCursorStatus(status);
}

void* InputService::PassThroughCallback(void*, void*, void*, void* d) {
  return d;
}

void InputService::OnInputEvent(int code, const char* text, void* user) {
  printf("[%d]%s \n", code, text ? text : "");
  // The code travels as wParam, and the report thread maps WM_INPUT_ERROR to the input module.
  if (user)
    PostReport(static_cast<InputService*>(user)->reportThreadId_, ReportMessage::WM_INPUT_ERROR,
               code);
}

void InputService::OnInputData(const uint8_t* data, int length, void* user) {
  InputService* self = static_cast<InputService*>(user);
  if (InputServiceObserver* observer = self ? self->observer_.load() : nullptr)
    observer->OnInputFeedback(data, length);
}

}  // namespace Sarvon
