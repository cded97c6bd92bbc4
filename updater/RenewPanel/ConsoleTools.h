// RenewPanel's console tools: checks and probes for the installer, scripts and diagnosis. Each
// prints at most one line to standard output and gives an exit code.
#pragma once

namespace updater {

// Runs the tool that the first argument names when enough arguments follow it; true with
// *exitCode set then. False when the arguments name no tool (or too few follow), so the caller
// goes on to the window's roles.
bool runConsoleTool(int argc, char** argv, int* exitCode);

}  // namespace updater
