// RenewPanel: the updater's window program. The first argument selects a console tool (checks
// and probes that print one line), a window tool, or the normal run of the updater window.
#include "updater/RenewPanel/ConsoleTools.h"
#include "updater/RenewPanel/WindowRoles.h"

int main(int argc, char** argv) {
  int exitCode = 0;
  if (updater::runConsoleTool(argc, argv, &exitCode))
    return exitCode;
  return updater::runWindowRoles(argc, argv);
}
