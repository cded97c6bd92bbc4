// Implemented by the UDP transport mode's conductor with an empty body.
#pragma once

namespace Sarvon {

class CursorProcessorObserver {
 public:
  virtual void OnCursorEvent(int code, int value) = 0;

 protected:
  ~CursorProcessorObserver() = default;
};

}  // namespace Sarvon
