/*
 * Builds the telemetry settings from the build's defaults, overlays the [Config] keys of an INI
 * file, picks the endpoint that a version and region call for, and resolves a host name to IPv4
 * text with the system resolver. TelemetrySettingsFromIni starts from DefaultTelemetrySettings, so
 * the ports and waits keep their struct defaults and only the three role hosts and the secret can
 * change. SelectEndpoint returns a reference into the settings it is given, so the reference lives
 * only as long as that object.
 */
#include "telemetry/TelemetrySettings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "platform/IniFile.h"
#include "telemetry/SocketError.h"

// The service's host of each role is a setting of the build (CMake cache variables).
#ifndef TOLVANE_OMRIX_PRODUCTION_HOST
#define TOLVANE_OMRIX_PRODUCTION_HOST "omrix.tolvane.net"
#endif
#ifndef TOLVANE_OMRIX_TEST_HOST
#define TOLVANE_OMRIX_TEST_HOST "omrix-test.tolvane.net"
#endif
#ifndef TOLVANE_OMRIX_OVERSEAS_HOST
#define TOLVANE_OMRIX_OVERSEAS_HOST "omrix-intl.tolvane.net"
#endif
// The login secret is never part of the source: empty unless the build is given one.
#ifndef TOLVANE_OMRIX_LOGIN_SECRET
#define TOLVANE_OMRIX_LOGIN_SECRET ""
#endif

namespace Sarvon {

TelemetrySettings DefaultTelemetrySettings() {
  TelemetrySettings settings;
  settings.production.host = TOLVANE_OMRIX_PRODUCTION_HOST;
  settings.test.host = TOLVANE_OMRIX_TEST_HOST;
  settings.overseas.host = TOLVANE_OMRIX_OVERSEAS_HOST;
  settings.signSecret = TOLVANE_OMRIX_LOGIN_SECRET;
  return settings;
}

TelemetrySettings TelemetrySettingsFromIni(const std::string& iniPath) {
  TelemetrySettings settings = DefaultTelemetrySettings();
  platform::IniFile ini(iniPath);
  // An absent or empty key keeps the build's value.
  auto read = [&ini](const char* key, std::string* value) {
    std::string text = ini.ReadString("Config", key, "");
    if (!text.empty())
      *value = text;
  };
  read("OmrixProductionHost", &settings.production.host);
  read("OmrixTestHost", &settings.test.host);
  read("OmrixOverseasHost", &settings.overseas.host);
  read("OmrixSignSecret", &settings.signSecret);
  return settings;
}

const TelemetryEndpoint& SelectEndpoint(const TelemetrySettings& settings,
                                        int32_t region,
                                        int32_t version) {
  // Version 0 wins over any region: version 0 with region 86 still selects the test endpoint.
  if (version == 0)
    return settings.test;
  // Only version 3 looks at the region: version 3 with region 1 goes overseas, but version 2 with
  // region 1 falls through to production.
  if (version == 3 && region != kHomeRegion)
    return settings.overseas;
  return settings.production;
}

int ResolveHostIPv4(const std::string& host, std::string* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &result);
  // A zero status with no result list is also treated as a failure, so the result is never read
  // when it is null.
  if (status != 0 || result == nullptr) {
    // The Winsock numbers of the lookup failures.
    int error = status == EAI_AGAIN  ? 11002
                : status == EAI_FAIL ? 11003
                                     : static_cast<int>(kWsaHostNotFound);
    if (result != nullptr)
      ::freeaddrinfo(result);
    return error;
  }
  char text[INET_ADDRSTRLEN] = {};
  // The hints ask for AF_INET only, so ai_addr of the first entry is a sockaddr_in; later entries
  // of the list are ignored.
  const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  ::inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof(text));
  ::freeaddrinfo(result);
  *address = text;
  return 0;
}

}  // namespace Sarvon
