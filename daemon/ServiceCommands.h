// The command words of TolvaneDaemon that manage its service: install, uninstall, run and stop.
// Each prints what it did (failures with the Windows error number on standard error) and
// returns whether it succeeded. Called on the main thread.
#pragma once

namespace daemon_service {

bool InstallService();
bool UninstallService();
bool RunService();
bool StopService();

}  // namespace daemon_service
