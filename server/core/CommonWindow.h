// The launcher link's hidden window ("COMMONWINDOW2", title "Common2"): it receives the
// launcher's WM_COPYDATA messages and hands each to its observer.
//
// Threads: Create and Run run on the window's own thread; the observer is called on that thread
// inside Run. Owner: SarvonManagement's window thread, for the life of the process.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/MessageWindow.h"
#include "server/core/CommonWindowObserver.h"

namespace Sarvon {

class CommonWindow {
 public:
  // Null when the window cannot be created.
  static std::unique_ptr<CommonWindow> Create(int width, int height, bool popup);

  void SetObserver(CommonWindowObserver* observer) { observer_ = observer; }
  // Pumps the calling thread's messages (and with them the window's) until WM_QUIT; the window
  // is never shown.
  void Run(int showCommand);
  platform::WindowHandle handle() const { return window_ ? window_->handle() : 0; }

 private:
  // The window is never shown, so its size and style are not kept.
  CommonWindow(int /*width*/, int /*height*/, bool /*popup*/) {}
  bool Init();
  intptr_t WindowProcedure(const platform::CopyDataMessage& message);

  std::unique_ptr<platform::MessageWindow> window_;
  CommonWindowObserver* observer_ = nullptr;
};

}  // namespace Sarvon
