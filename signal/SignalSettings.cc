#include "signal/SignalSettings.h"

#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"

namespace Sarvon {
namespace {

// A value from the hidden file, kept only when it is a positive number of milliseconds.
int ReadMs(const platform::IniFile& ini, const char* key, int fallback) {
  int value = ini.ReadInt("timing", key, fallback);
  return value > 0 ? value : fallback;
}

}  // namespace

SignalSettings SignalSettings::Load() {
  return LoadFrom(platform::ProgramFolder() + "Signal.ini");
}

SignalSettings SignalSettings::LoadFrom(const std::string& iniPath) {
  SignalSettings settings;
  platform::IniFile ini(iniPath);
  settings.reconnectDelayMs = ReadMs(ini, "reconnectDelayMs", settings.reconnectDelayMs);
  settings.ackWaitMs = ReadMs(ini, "ackWaitMs", settings.ackWaitMs);
  settings.fallbackDelayMs = ReadMs(ini, "fallbackDelayMs", settings.fallbackDelayMs);
  return settings;
}

}  // namespace Sarvon
