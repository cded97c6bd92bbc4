// What a TcpClient reports to its owner.
#pragma once

#include <cstdint>

namespace Sarvon {

class TcpClient;

class TcpClientObserver {
 public:
  // Data arrived (nothing calls it: the connection has no receiving thread).
  virtual void OnRecvData(int32_t length) = 0;
  // The connection failed (code -1: a send failed). source is the connection concerned, so an
  // error on a connection that a later login has already replaced closes nothing current.
  virtual void OnError(int32_t code, TcpClient* source) = 0;

 protected:
  ~TcpClientObserver() = default;
};

}  // namespace Sarvon
