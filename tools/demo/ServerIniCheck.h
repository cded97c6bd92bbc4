// The values of a person's Server.ini (--server-ini) that the demo can check before anything
// starts, so that a wrong one is named in the demo's own message rather than found in the logs
// after a session that got no picture: mediaPorts ("first-last", 1024 <= first <= last <= 65535,
// as the server reads it) and stunServer (a host name, an IPv4 address or a bracketed IPv6
// address; the server always adds port 3478). videomode and the telemetry keys are not checked:
// the demo sets them itself.
//
// Pure functions; any thread.
#pragma once

#include <string>

namespace demo {

// "" when the file's values are usable, else one line naming the key, its value and what is
// allowed.
std::string ServerIniProblem(const std::string& path);

}  // namespace demo
