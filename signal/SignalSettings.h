// The signalling library's timings. The values are fixed; a hidden, optional file
// "Signal.ini" next to the host program may shorten them (section [timing]), which is how tests
// avoid waiting seconds for a re-dial. No installation ships that file.
#pragma once

#include <string>

namespace Sarvon {

struct SignalSettings {
  int reconnectDelayMs = 3000;  // pause between the end of a connection and the next dial
  int ackWaitMs = 2000;         // wait per try for a session key's acknowledgement
  int fallbackDelayMs = 800;    // delay before the forced close after "PC_disconnect"

  // The settings in force: the defaults, with any value from the hidden file applied.
  static SignalSettings Load();
  static SignalSettings LoadFrom(const std::string& iniPath);
};

}  // namespace Sarvon
