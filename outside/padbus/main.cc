// PadBus.exe: the stand-in of the outside virtual Xbox 360 pad bus. Registers the bus's device
// interface under the platform root, serves its I/O control requests, and takes commands on
// standard input (one a line, each answered on standard output) until it closes:
//   motors SLOT LARGE SMALL [LED]   what the slot's feedback answers (decimal bytes)
//   invalid SLOT 0|1                feedback without its valid mark
//   fail CODE [COUNT]               the next COUNT (1) requests of CODE (hex) fail
//   short CODE [COUNT]              the next COUNT (1) requests of CODE answer one byte short
//   clear                           no more failures or short answers
//   slot SLOT                       "owner <pid> reports <n> state <last report hex, or ->"
// It prints "ready <device path>" once it serves.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

#include "common/PadBusControl.h"
#include "outside/padbus/PadBusModel.h"
#include "platform/DeviceInterface.h"
#include "platform/DeviceIoServer.h"
#include "platform/LastError.h"

namespace {

constexpr char kHelp[] =
    "usage: PadBus.exe   (no options; TOLVANE_PLATFORM_ROOT names the machine it serves)\n"
    "The stand-in virtual Xbox 360 pad bus: registers the bus's device interface under the\n"
    "platform root and serves its I/O control requests until standard input closes.\n"
    "It prints \"ready <device path>\" once it serves. Commands on standard input, one a line:\n"
    "  motors SLOT LARGE SMALL [LED]   what the slot's feedback answers (decimal bytes)\n"
    "  invalid SLOT 0|1                feedback without its valid mark\n"
    "  fail CODE [COUNT]               the next COUNT (1) requests of CODE (hex) fail\n"
    "  short CODE [COUNT]              the next COUNT (1) requests of CODE answer one byte short\n"
    "  clear                           no more failures or short answers\n"
    "  slot SLOT                       prints \"owner <pid> reports <n> state <hex or ->\"\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
    std::fputs(kHelp, help ? stdout : stderr);
    return help ? 0 : 2;
  }
  padbus::PadBusModel model;
  auto registration =
      platform::DeviceInterfaceRegistration::Register(kPadBusInterfaceClass, "padbus");
  if (!registration) {
    std::printf("cannot register the interface: %u\n", platform::GetLastError());
    return 1;
  }
  auto server = platform::DeviceIoServer::Start(
      registration->devicePath(),
      [&](const platform::DeviceRequest& request, std::vector<uint8_t>* out) {
        return model.Handle(request, out);
      },
      [&](uint64_t handle, uint32_t) { model.HandleClosed(handle); });
  if (!server) {
    std::printf("cannot serve: %u\n", platform::GetLastError());
    return 1;
  }
  std::printf("ready %s\n", registration->devicePath().c_str());
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    unsigned slot = 0, a = 0, b = 0, c = 0;
    if (command == "motors" && words >> slot >> a >> b) {
      if (!(words >> c))
        c = 0;
      model.SetMotors(slot, static_cast<uint8_t>(a), static_cast<uint8_t>(b),
                      static_cast<uint8_t>(c));
      std::printf("ok\n");
    } else if (command == "invalid" && words >> slot >> a) {
      model.SetInvalidFeedback(slot, a != 0);
      std::printf("ok\n");
    } else if (command == "fail" && words >> std::hex >> a) {
      int count = 1;
      words >> std::dec >> count;
      model.FailNext(a, count);
      std::printf("ok\n");
    } else if (command == "short" && words >> std::hex >> a) {
      int count = 1;
      words >> std::dec >> count;
      model.ShortNext(a, count);
      std::printf("ok\n");
    } else if (command == "clear") {
      model.ClearFaults();
      std::printf("ok\n");
    } else if (command == "slot" && words >> slot) {
      std::printf("%s\n", model.Describe(slot).c_str());
    } else {
      std::printf("unknown command\n");
    }
    std::fflush(stdout);
  }
  server->Stop();
  return 0;
}
