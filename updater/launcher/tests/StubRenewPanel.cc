// A stand-in RenewPanel.exe for UpDate's tests. Each run appends one record to calls.log in its
// own folder: its working folder, then each argument after "> ", one per line, and an empty line.
// As a notice ("--notice ...") it ends at once. Otherwise the variable TOLVANE_STUB_PANEL chooses:
//   "ready"  create the user's UI mutex, as the real window does, and hold it until the event
//            "Global\TolvaneStubPanelQuit" is set (at most 30 s);
//   "exit3"  end with exit code 3 before becoming ready.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/ProgramFolder.h"
#include "platform/TextConversion.h"
#include "updater/core/UserScopedName.h"

int main(int argc, char** argv) {
  char cwd[4096] = {};
  std::string record = std::string(getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  for (int i = 1; i < argc; ++i)
    record += "> " + std::string(argv[i]) + "\n";
  record += "\n";
  const std::string log = platform::ProgramFolder() + "calls.log";
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!write(fd, record.data(), record.size());
    close(fd);
  }
  if (argc > 1 && std::string(argv[1]) == "--notice")
    return 0;
  const char* mode = std::getenv("TOLVANE_STUB_PANEL");
  if (mode && std::string(mode) == "exit3")
    return 3;
  const auto quit = platform::NamedEvent::Create("Global\\TolvaneStubPanelQuit", true, false);
  const auto ui =
      platform::NamedMutex::Create(platform::WideToUtf8(updater::userScopedName(L"UI")), false);
  if (!ui || !quit)
    return 4;
  quit->Wait(30000);
  return 0;
}
