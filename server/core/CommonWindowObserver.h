// What the launcher link's hidden window reports to SarvonManagement, on the window thread.
#pragma once

#include <cstdint>

#include "platform/MessageWindow.h"

namespace Sarvon {

class CommonWindowObserver {
 public:
  // One WM_COPYDATA message: its kind, its bytes with their size, and who sent it (the size and
  // the sender travel with every message, so the receiver can bound its reads and check the
  // sender).
  virtual void OnCopyData(const platform::CopyDataMessage& message) = 0;

 protected:
  ~CommonWindowObserver() = default;
};

}  // namespace Sarvon
