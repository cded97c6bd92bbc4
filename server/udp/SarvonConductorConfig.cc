/*
 * Reads the conductor's starting session id from the INI file, keeping at most 10 characters;
 * other fields keep defaults.
 */
#include "server/udp/SarvonConductorConfig.h"

#include "platform/IniFile.h"

namespace Sarvon {

SarvonConductorConfig ReadSarvonConductorConfig(const std::string& iniPath) {
  SarvonConductorConfig config;
  config.initialSessionId =
      platform::IniFile(iniPath).ReadString("config", "initialSessionId", "").substr(0, 10);
  return config;
}

}  // namespace Sarvon
