// The telemetry library's TCP connection to the telemetry service: connects to one IPv4 address,
// works non-blocking afterwards, sends whole buffers under a send mutex and receives exactly a
// requested number of bytes with a short wait for the first data and a limit for the rest.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace Sarvon {

class TcpClientObserver;

struct TcpClientTimings {
  int firstWaitMs = 1000;  // Recv: wait for the first data
  int totalMs = 10000;     // Recv: limit for the rest; Send: limit of a blocked send
  int connectTimeoutMs = 10000;
};

class TcpClient {
 public:
  TcpClient(TcpClientObserver* observer, const TcpClientTimings& timings);
  ~TcpClient();  // closes the socket (the only place that closes it)
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  // 0 connected, -1 no socket, -2 connect failed, -4 non-blocking mode failed.
  int32_t Connect(const std::string& address, uint16_t port);

  // 0 when all bytes went out; -1 when the send failed (the observer has been told).
  int32_t Send(int32_t length, const char* bytes) EXCLUDES(sendMutex_);

  // n when all n bytes arrived; 0 no data within the first wait; -1 wait or receive failed;
  // -2 the bytes did not arrive within the limit; -3 the service closed the connection.
  int32_t Recv(int32_t n, char* buffer);

  // Shuts the socket down in both directions: a thread blocked in Recv or Send returns. The
  // socket stays open until the object goes, so its number is never reused under a reader.
  void Shutdown();

  int32_t localPort() const { return localPort_; }

 private:
  TcpClientObserver* observer_;
  std::atomic<int> socket_{-1};  // Shutdown may run on another thread than Connect
  platform::Mutex sendMutex_;    // one Send at a time: a buffer goes out whole
  int32_t localPort_ = 0;
  TcpClientTimings timings_;
};

}  // namespace Sarvon
