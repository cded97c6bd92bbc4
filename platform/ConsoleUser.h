// The user at the console (WTSQueryUserToken for the active console session, and
// CreateEnvironmentBlock for that user). The console's user is the user this machine's programs
// run as: the platform root is private to one user, so no other user's session can be reached.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/AccessToken.h"

namespace platform {

// The primary token of the user logged on at a session; null with the last error 1008
// (ERROR_NO_TOKEN) when no one is at the console (kNoConsoleSession).
std::unique_ptr<AccessToken> QueryUserToken(uint32_t session);

// The environment a program of the token's user starts with, as NAME=value texts: the user's
// own variables (HOME, USER, LOGNAME, SHELL, PATH) and the desktop's (DISPLAY, XDG_RUNTIME_DIR,
// and the platform root), none of the caller's other variables.
std::vector<std::string> UserEnvironment(const AccessToken& token);

}  // namespace platform
