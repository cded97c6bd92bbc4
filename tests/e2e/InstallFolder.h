// The install folder of a whole session: the server, its libraries and the stand-ins, copied
// from the build's install folder (TOLVANE_BIN_DIR) so that the server's settings and log stay
// with the test.
#pragma once

#include <string>

namespace e2e {

// Copies the programs and libraries of a session into `bin` (which exists).
void CopyInstallPrograms(const std::string& bin);

// Makes `<folder>/bin` with the programs and the server's Server.ini (30 frames a second, telemetry
// to the test role on loopback signed with `secret`) and MachineFolder(folder) as the machine, with
// `displayModes` as its display.cfg. Returns the bin folder. stunServer: the server's STUN server,
// or null for its default (a host name).
std::string MakeInstallFolder(const std::string& folder,
                              const std::string& secret,
                              const std::string& displayModes,
                              const char* stunServer = "10.200.0.1");

// The machine (platform root) of the install folder in `folder`. The session points
// TOLVANE_PLATFORM_ROOT there while it runs, for itself and the programs it starts, and gives back
// the root before it when it ends (testing_support::ScopedEnvironmentVariable).
std::string MachineFolder(const std::string& folder);

}  // namespace e2e
