// A third process for the pad tests: loads PadRelay.dll from the folder given, plugs one slot,
// prints "plugged <result>" and holds the slot until standard input closes.
//   PadRelayTestTool.exe <folder> <slot>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/PadRelayApi.h"
#include "platform/Module.h"

int main(int argc, char** argv) {
  if (argc != 3)
    return 2;
  platform::Module relay = platform::Module::Load(std::string(argv[1]) + "/PadRelay.dll");
  auto create = relay.FindFunction<KryCreateXboxDeviceFn>("kry_CreateXboxDevice");
  if (create == nullptr)
    return 3;
  std::printf("plugged %d\n", create(static_cast<uint32_t>(std::stoul(argv[2]))));
  std::fflush(stdout);
  char buffer[64];
  while (read(0, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
