// An IPv4 UDP socket with Winsock's behaviour where the code above relies on it: failures
// return -1 (or false) and leave a Winsock error number as the thread's last error
// (platform::GetLastError, as WSAGetLastError), and a datagram longer than the receive buffer
// is a receive error (WSAEMSGSIZE) whose first bytes are still copied, as on Windows.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Winsock error numbers that the socket reports.
enum : uint32_t {
  kWsaEintr = 10004,          // WSAEINTR
  kWsaEbadf = 10009,          // WSAEBADF
  kWsaEacces = 10013,         // WSAEACCES
  kWsaEfault = 10014,         // WSAEFAULT
  kWsaEinval = 10022,         // WSAEINVAL
  kWsaEmfile = 10024,         // WSAEMFILE
  kWsaEwouldblock = 10035,    // WSAEWOULDBLOCK
  kWsaEnotsock = 10038,       // WSAENOTSOCK
  kWsaEmsgsize = 10040,       // WSAEMSGSIZE: datagram longer than the buffer
  kWsaEafnosupport = 10047,   // WSAEAFNOSUPPORT
  kWsaEaddrinuse = 10048,     // WSAEADDRINUSE
  kWsaEaddrnotavail = 10049,  // WSAEADDRNOTAVAIL
  kWsaEnetdown = 10050,       // WSAENETDOWN
  kWsaEnetunreach = 10051,    // WSAENETUNREACH
  kWsaEconnreset = 10054,     // WSAECONNRESET
  kWsaEnobufs = 10055,        // WSAENOBUFS
  kWsaEnotconn = 10057,       // WSAENOTCONN
  kWsaEconnrefused = 10061,   // WSAECONNREFUSED
  kWsaEhostunreach = 10065,   // WSAEHOSTUNREACH
};

// Maps a Linux errno value to the Winsock error number of the same failure.
uint32_t WsaErrorFromErrno(int errnum);

// An IPv4 address and port, both in host byte order. All zero means "no address".
struct Ipv4Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;

  bool operator==(const Ipv4Endpoint& other) const {
    return address == other.address && port == other.port;
  }
  bool operator!=(const Ipv4Endpoint& other) const { return !(*this == other); }

  // Parses dotted IPv4 text ("127.0.0.1"); false for anything else.
  static bool Parse(const std::string& text, uint16_t port, Ipv4Endpoint* out);
  // "a.b.c.d:port".
  std::string ToString() const;
};

class UdpSocket {
 public:
  UdpSocket() = default;
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Creates the socket (and the wake-up event that Wake signals).
  bool Open();
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  bool SetNonBlocking();
  bool SetReceiveBufferSize(int bytes);
  bool SetSendBufferSize(int bytes);

  // Binds to the IPv4 text address and port (port 0 picks a free one). Text that is not an
  // IPv4 address fails with WSAEADDRNOTAVAIL, as binding INADDR_NONE does on Windows.
  bool Bind(const std::string& ip, uint16_t port);
  // The bound port (0 when unbound or closed).
  uint16_t LocalPort() const;

  // Waits until a datagram can be read: 1 readable, 0 time-out or woken by Wake, -1 error.
  int Wait(int timeoutMs);
  // Makes every current and later Wait return 0 at once, until Close. Used to stop a
  // receiving thread without waiting out its poll.
  void Wake();

  // Receives one datagram into buffer and returns its length, or -1 with the last error set.
  // A datagram longer than capacity is consumed, its first capacity bytes copied, and -1 is
  // returned with WSAEMSGSIZE.
  int ReceiveFrom(uint8_t* buffer, int capacity, Ipv4Endpoint* from);
  // Sends one datagram; the length sent or -1 with the last error set.
  int SendTo(const uint8_t* data, int length, const Ipv4Endpoint& to);

 private:
  bool SetBufferSize(int option, int bytes);
  void Fail(int errnum);

  int fd_ = -1;
  int wakeFd_ = -1;
};

}  // namespace platform
