// RenewPanel's window roles (the notice and preview tools and the normal run of the updater
// window), reached when the arguments name no console tool.
#pragma once

namespace updater {

// Runs the role the arguments select and returns the program's exit code.
int runWindowRoles(int argc, char** argv);

}  // namespace updater
