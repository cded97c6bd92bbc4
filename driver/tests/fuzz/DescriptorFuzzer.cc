// Descriptor parsing: the first byte splits the input into a plug-in descriptor table and a
// configuration descriptor; the table answers descriptor and class requests in the kernel, the
// configuration is selected (the serving program agreeing) and then an interface of it.
#include <cstring>

#include "fuzz/FuzzBus.h"

using namespace vhubtest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  size_t split = 1 + (data[0] * (size - 1)) / 256;
  std::vector<uint8_t> table(data + 1, data + split);
  std::vector<uint8_t> config(data + split, data + size);
  kmodel::TakeViolations();
  FuzzBus bus(table);

  auto device = GetDescriptor(bus.pdo(), URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 1, 0, 0, 18);
  auto report =
      GetDescriptor(bus.pdo(), URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE, 0x22, 0, 0, 64);

  if (config.size() >= sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
    // The function driver's copy holds wTotalLength bytes, as USBD requires of it.
    USHORT total = config[2] | (config[3] << 8);
    config.resize(std::max<size_t>(total, sizeof(USB_CONFIGURATION_DESCRIPTOR)));
    ULONG pipes = 1 + data[size - 1] % 4;
    size_t block = sizeof(_URB_SELECT_CONFIGURATION) +
                   2 * (pipes - 1) * sizeof(USBD_PIPE_INFORMATION) +
                   sizeof(USBD_INTERFACE_INFORMATION);
    auto select = MakeUrb(URB_FUNCTION_SELECT_CONFIGURATION, block, 0);
    auto& s = select->urb()->UrbSelectConfiguration;
    s.ConfigurationDescriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
    s.Interface.Length = static_cast<USHORT>(sizeof(USBD_INTERFACE_INFORMATION) +
                                             (pipes - 1) * sizeof(USBD_PIPE_INFORMATION));
    s.Interface.NumberOfPipes = pipes;
    Submit(bus.pdo(), select.get());
    auto selectInterface =
        MakeUrb(URB_FUNCTION_SELECT_INTERFACE,
                sizeof(_URB_SELECT_INTERFACE) + (pipes - 1) * sizeof(USBD_PIPE_INFORMATION), 0);
    selectInterface->urb()->UrbSelectInterface.Interface.NumberOfPipes = pipes;
    Fetched f;
    while ((f = bus.program().Fetch()).status == STATUS_SUCCESS ||
           f.status == STATUS_UNSUCCESSFUL) {
      if (f.status == STATUS_SUCCESS) {
        VhubRequestHeader answer = f.header;
        answer.Status = 0;
        bus.program().Complete(answer);
      }
    }
    if (!select->Wait())
      FuzzBus::Stop("selection never completed");
    Submit(bus.pdo(), selectInterface.get());
    while ((f = bus.program().Fetch()).status == STATUS_SUCCESS) {
      VhubRequestHeader answer = f.header;
      answer.Status = 0;
      bus.program().Complete(answer);
    }
    if (!selectInterface->Wait())
      FuzzBus::Stop("interface selection never completed");
  }
  return 0;
}
