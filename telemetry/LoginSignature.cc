/*
 * Makes the login's seconds time stamp, the fixed values the library signs with, and their MD5
 * signature.
 */
#include "telemetry/LoginSignature.h"

#include <ctime>

#include "common/Md5.h"

namespace Sarvon {

std::string LoginTimestamp() {
  return std::to_string(static_cast<long long>(std::time(nullptr)));
}

LoginValues DriverLoginValues(const std::string& timestamp, const std::string& lanIp) {
  LoginValues values;
  values.who = "driver";
  values.debug = "0";
  values.timestamp = timestamp;
  values.driverName = "sarvonserver";
  values.wanIp = "";
  values.lanIp = lanIp;
  return values;
}

std::string LoginSign(const LoginValues& values, const std::string& secret) {
  MD5 md5;
  // For an empty LAN address the digest input is who|debug|T|name|||secret, with T the time stamp
  // text.
  for (const std::string* value : {&values.who, &values.debug, &values.timestamp,
                                   &values.driverName, &values.wanIp, &values.lanIp}) {
    md5.UpdateString(*value);
    md5.UpdateString("|");
  }
  md5.UpdateString(secret);
  return md5.ToString();
}

}  // namespace Sarvon
