// The login's time stamp and signature ("$timestamp", "$sign"). The telemetry service checks the
// signature with the same recipe and refuses a login whose signature does not match.
#pragma once

#include <string>

namespace Sarvon {

// The login's field values, in the order they are signed.
struct LoginValues {
  std::string who;         // "$who"
  std::string debug;       // "$debug", as its decimal text
  std::string timestamp;   // "$timestamp"
  std::string driverName;  // "$driver_name"
  std::string wanIp;       // "$wan_ip"
  std::string lanIp;       // "$lan_ip"
};

// Whole seconds since 1970-01-01 UTC as decimal text.
std::string LoginTimestamp();

// The values this library logs in with.
LoginValues DriverLoginValues(const std::string& timestamp, const std::string& lanIp);

// The signature: the lower-case hex MD5 digest of the values in field order, each followed by
// '|', and then the shared secret. The separator keeps an empty value (the WAN address, an
// unknown LAN address) from shifting the others.
std::string LoginSign(const LoginValues& values, const std::string& secret);

}  // namespace Sarvon
