/*
 * Builds a throwaway install tree for one session: the built programs are copied into
 * <folder>/bin, Server.ini is written beside them, and <folder>/platform is created to hold
 * display.cfg.
 */
#include "tests/e2e/InstallFolder.h"

#include <filesystem>
#include <fstream>

namespace e2e {

void CopyInstallPrograms(const std::string& bin) {
  for (const char* name :
       {"TolvaneServer.exe", "TolvaneSignalClient.dll", "TolvaneAudio.dll", "TolvaneCursor.dll",
        "TolvaneInput.dll", "PadRelay.dll", "TolvaneData.dll", "TolvaneVideo.dll", "vhubctl.dll",
        "Launcher.exe", "SignalAgent.exe", "TelemetryService.exe"}) {
    // copy_file with default options throws when the file already exists, so a bin folder can be
    // filled only once. A missing program throws too.
    std::filesystem::copy_file(std::string(TOLVANE_BIN_DIR) + "/" + name, bin + "/" + name);
  }
}

std::string MakeInstallFolder(const std::string& folder,
                              const std::string& secret,
                              const std::string& displayModes,
                              const char* stunServer) {
  const std::string bin = folder + "/bin";
  std::filesystem::create_directories(bin);
  CopyInstallPrograms(bin);
  std::ofstream ini(bin + "/Server.ini");
  ini << "[config]\nretryTimes=4\nvideomode=2\n";
  if (stunServer)
    ini << "stunServer=" << stunServer << "\n";
  ini << "OmrixVersion=0\nOmrixTestHost=127.0.0.1\nOmrixSignSecret=" << secret << "\n";
  const std::string root = MachineFolder(folder);
  std::filesystem::create_directories(root);
  // This temporary stream is flushed at the end of the statement; Server.ini stays open until the
  // function returns.
  std::ofstream(root + "/display.cfg") << displayModes;
  return bin;
}

std::string MachineFolder(const std::string& folder) {
  return folder + "/platform";
}

}  // namespace e2e
