#include "tests/e2e/InstallFolder.h"

#include <filesystem>

namespace e2e {

void CopyInstallPrograms(const std::string& bin) {
  for (const char* name :
       {"TolvaneServer.exe", "TolvaneSignalClient.dll", "TolvaneAudio.dll", "TolvaneCursor.dll",
        "TolvaneInput.dll", "PadRelay.dll", "TolvaneData.dll", "TolvaneVideo.dll", "vhubctl.dll",
        "Launcher.exe", "SignalAgent.exe", "TelemetryService.exe"}) {
    std::filesystem::copy_file(std::string(TOLVANE_BIN_DIR) + "/" + name, bin + "/" + name);
  }
}

}  // namespace e2e
