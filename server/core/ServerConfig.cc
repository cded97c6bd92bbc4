/*
 * Turns the command line into the server's start record. The launcher's handle is parsed digit by
 * digit with its own saturation, without a library conversion.
 */
#include "server/core/ServerConfig.h"

#include <cctype>
#include <limits>

namespace Sarvon {

uint64_t ParseLauncherWindow(const char* argument) {
  if (argument == nullptr)
    return 0;
  const char* p = argument;
  while (std::isspace(static_cast<unsigned char>(*p)))
    ++p;
  bool negative = false;
  if (*p == '+' || *p == '-')
    negative = (*p++ == '-');
  // Accumulate towards the limit of the sign so that overflow saturates instead of wrapping.
  const int64_t limit = negative ? -static_cast<int64_t>(std::numeric_limits<int32_t>::min())
                                 : std::numeric_limits<int32_t>::max();
  int64_t magnitude = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    // With ">=", reaching the limit also ends the loop, so "99999999999" stops at 2147483647
    // instead of growing further.
    if (magnitude >= limit) {
      magnitude = limit;
      break;
    }
  }
  int64_t value = negative ? -magnitude : magnitude;
  // Narrowing to int32 and then widening sign-extends, so "-5" yields 0xFFFFFFFFFFFFFFFB rather
  // than 0x00000000FFFFFFFB.
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

ServerConfig MakeServerConfig(uint32_t mainThreadId, int argc, const char* const argv[]) {
  ServerConfig config;
  config.mainThreadId = mainThreadId;
  config.argc = argc;
  // Without argv[1] the handle stays 0, the value for no launcher.
  config.launcherWindow = argc > 1 ? ParseLauncherWindow(argv[1]) : 0;
  return config;
}

}  // namespace Sarvon
