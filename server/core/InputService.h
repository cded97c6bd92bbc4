// The server's binding of TolvaneInput.dll: loads it from the program's folder, keeps its function
// block and callback table for the life of the process, and forwards the streaming conductors'
// input calls. Input events go to the report thread (1126), feedback records to the
// InputServiceObserver.
//
// Threads: the callbacks run on the input library's threads (its callers' for message errors,
// its pad poll thread for feedback); the forwarding calls on the callers' threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/InputModuleApi.h"
#include "platform/ThreadMessageQueue.h"
#include "server/core/InputServiceObserver.h"
#include "server/core/LibraryEntries.h"

namespace Sarvon {

class InputService {
 public:
  // Null when the library, an export or its handle is missing.
  static std::unique_ptr<InputService> Create();

  void SetObserver(InputServiceObserver* observer) { observer_ = observer; }
  void SetReportThread(platform::ThreadId thread) { reportThreadId_ = thread; }

  int CreateInput();
  void ClientConnected();
  void ClientClosed();
  void ClearInputStatus();
  // Input records of the UDP transport mode.
  void InputOptions(const uint8_t* data, int length);
  // Input records of the WebRTC data channel, with the input mode 200 or 201.
  void InputZmarlOptions(const uint8_t* data, int length, int mode);
  // 1: cursor shown (absolute mouse); 0: hidden (relative mouse).
  void NotifyCursorStatus(int status);

  // The second entry of a callback table that the library never calls: gives back its fourth
  // argument.
  static void* PassThroughCallback(void* a, void* b, void* c, void* d);

 private:
  InputService() = default;
  bool Load();
  static void OnInputEvent(int code, const char* text, void* user);
  static void OnInputData(const uint8_t* data, int length, void* user);

  // Its Uninit is required, never called.
  LibraryEntries<InitSarvonInputFn, UninitSarvonInputFn> entries_;
  std::atomic<InputServiceObserver*> observer_{nullptr};
  InputModuleApi api_{};
  void* handle_ = nullptr;
  InputModuleCallbacks callbacks_{};
  std::atomic<platform::ThreadId> reportThreadId_{0};
};

}  // namespace Sarvon
