// The server's entry: single-instance guard, log, start counter, Conductor and the main loop.
#pragma once

#include <string>

#include "server/program/ConductorInterface.h"

namespace Sarvon {

// Runs the server on the calling (main) thread and returns its exit code: 0 after 1126, -1 when
// another server runs in the session or the Conductor cannot be created.
int ServerMain(int argc, char* argv[], ConductorFactory createConductor);

// The main loop: takes the calling thread's messages until WM_SERVER_QUIT; WM_PEER_AUTHED and
// WM_PEER_CLOSE go to the Conductor; quit messages and everything else are passed over.
void RunMainLoop(ConductorInterface& conductor);

// The start counter: [config] retryTimes of the file (default 4) written back one lower, not
// below 0.
void LowerRetryTimes(const std::wstring& iniPath);

}  // namespace Sarvon
