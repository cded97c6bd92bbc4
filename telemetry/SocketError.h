// Socket failures as the Winsock error numbers the telemetry lines print ("last Winsock error").
#pragma once

#include <cstdint>

namespace Sarvon {

enum : uint32_t {
  kWsaWouldBlock = 10035,
  kWsaTimedOut = 10060,
  kWsaConnRefused = 10061,
  kWsaHostNotFound = 11001,
};

// The Winsock number nearest to a Linux errno value.
uint32_t WsaErrorFromErrno(int errnum);

// Sets the calling thread's last error to the Winsock number of errnum.
void SetLastSocketError(int errnum);

// The calling thread's last error (the Winsock number after a socket failure).
uint32_t LastSocketError();

}  // namespace Sarvon
