// What the input library wrapper reports, on the input library's thread.
#pragma once

#include <cstdint>

namespace Sarvon {

class InputServiceObserver {
 public:
  virtual void OnInputStatus(int code, int value) = 0;  // the input library reports no status
  // A feedback record for the client; the bytes are valid only during the call.
  virtual void OnInputFeedback(const uint8_t* data, int length) = 0;

 protected:
  ~InputServiceObserver() = default;
};

}  // namespace Sarvon
