// What the telemetry session is configured with: the service endpoint of each role, the shared
// login secret, the waits of the protocol and the host-name resolver. The library fills it from
// its build defaults and Server.ini; tests shorten the waits and bring their own resolver.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Sarvon {

constexpr uint16_t kTelemetryPort = 18307;
constexpr int32_t kHomeRegion = 86;
constexpr int32_t kDefaultVersion = 3;

struct TelemetryEndpoint {
  std::string host;
  uint16_t port = kTelemetryPort;
};

// Resolves a host name to one IPv4 address as dotted text; returns 0 or the lookup's error
// number (a Winsock number such as 11001 for an unknown host).
using HostResolver = std::function<int(const std::string& host, std::string* address)>;

struct TelemetrySettings {
  TelemetryEndpoint production;
  TelemetryEndpoint test;
  TelemetryEndpoint overseas;
  std::string signSecret;  // empty: the library does not log in

  int heartbeatIntervalMs = 3000;   // between heartbeats
  int reconnectIntervalMs = 10000;  // between reconnect attempts
  int resolveAttempts = 5;          // name lookups per login
  int resolveRetryMs = 1000;        // between name lookups
  int recvFirstWaitMs = 1000;       // a reply's first bytes
  int recvTotalMs = 10000;          // the rest of a reply; also bounds a blocked send
  int connectTimeoutMs = 10000;
  int reportChannelWaitMs = 1000;  // a report waits this long for the channel, then is dropped
  int errorPauseMs = 100;          // the pauses of the error handler around closing

  HostResolver resolver;  // empty: the system's resolver
  // The reports' "$timestamp" text; empty: whole seconds of the wall clock.
  std::function<std::string()> reportTimestamp;
};

// The build's defaults: the role hosts of the build, the build's secret (empty unless the build
// was given one) and the protocol's waits.
TelemetrySettings DefaultTelemetrySettings();

// The defaults with the [Config] overrides of an INI file: OmrixProductionHost, OmrixTestHost,
// OmrixOverseasHost (role hosts) and OmrixSignSecret (the login secret).
TelemetrySettings TelemetrySettingsFromIni(const std::string& iniPath);

// The endpoint of the role that a version and region select: test for version 0, overseas for
// version 3 outside the home region, production otherwise.
const TelemetryEndpoint& SelectEndpoint(const TelemetrySettings& settings,
                                        int32_t region,
                                        int32_t version);

// The system's resolver: the first IPv4 address for stream sockets.
int ResolveHostIPv4(const std::string& host, std::string* address);

}  // namespace Sarvon
