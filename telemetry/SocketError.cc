/*
 * Maps Linux errno values to the Winsock numbers the telemetry lines print and stores them as the
 * calling thread's last error through the platform layer.
 */
#include "telemetry/SocketError.h"

#include <cerrno>

#include "platform/LastError.h"

namespace Sarvon {

uint32_t WsaErrorFromErrno(int errnum) {
  switch (errnum) {
    case 0:
      return 0;
    case EINTR:
      return 10004;
    case EBADF:
      return 10009;
    case EACCES:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
      return 10024;
    case EAGAIN:
      // On Linux EWOULDBLOCK has the same value as EAGAIN, so both land here.
      return kWsaWouldBlock;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return 10038;
    case EMSGSIZE:
      return 10040;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
      return 10054;
    case ENOBUFS:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case EPIPE:
      return 10058;  // WSAESHUTDOWN: sending on a socket shut down for sending
    case ETIMEDOUT:
      return kWsaTimedOut;
    case ECONNREFUSED:
      return kWsaConnRefused;
    case EHOSTUNREACH:
      return 10065;
    default:
      // Any other value is offset by 10000: errnum 2 gives 10002.
      return 10000 + static_cast<uint32_t>(errnum);
  }
}

void SetLastSocketError(int errnum) {
  platform::SetLastError(WsaErrorFromErrno(errnum));
}

uint32_t LastSocketError() {
  // Returns whatever set the last error most recently, not only socket failures; Resolve stores a
  // resolver error there too.
  return platform::GetLastError();
}

}  // namespace Sarvon
