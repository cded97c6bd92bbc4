/*
 * Wraps a message window whose copy-data messages are forwarded to an observer, then pumps the
 * calling thread's queue until it ends.
 */
#include "server/core/CommonWindow.h"

#include "platform/ThreadMessageQueue.h"

namespace Sarvon {

std::unique_ptr<CommonWindow> CommonWindow::Create(int width, int height, bool popup) {
  std::unique_ptr<CommonWindow> window(new CommonWindow(width, height, popup));
  if (!window->Init())
    return nullptr;
  return window;
}

bool CommonWindow::Init() {
  window_ = platform::MessageWindow::Create(
      [this](const platform::CopyDataMessage& message) { return WindowProcedure(message); });
  return window_ != nullptr;
}

intptr_t CommonWindow::WindowProcedure(const platform::CopyDataMessage& message) {
  if (observer_)
    observer_->OnCopyData(message);
  // Every message is answered 0, whether or not an observer is set.
  return 0;
}

void CommonWindow::Run(int /*showCommand*/) {
  platform::ThreadMessage message;
  // A result of 0 or below ends the pump.
  while (platform::GetMessage(&message) > 0) {
  }
}

}  // namespace Sarvon
