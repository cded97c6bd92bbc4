// FETCH and COMPLETE buffers against every kind of request: the first byte picks the request,
// the next two the FETCH buffer's size, the fourth whether the answer keeps the fetched
// identity; the rest is the COMPLETE input (header and data) as the serving program sends it.
#include <cstring>
#include <functional>

#include "fuzz/FuzzBus.h"

using namespace vhubtest;

namespace {

std::unique_ptr<UsbRequest> Build(PDEVICE_OBJECT pdo, uint8_t kind, uint8_t size) {
  auto urb = [&](USHORT function, size_t block, size_t length, ULONG flags,
                 const std::function<void(UsbRequest*)>& fill) {
    auto r = MakeUrb(function, block, length);
    SetTransfer(r.get(), flags);
    if (fill)
      fill(r.get());
    Submit(pdo, r.get());
    return r;
  };
  size_t length = size % 80;
  switch (kind % 12) {
    case 0:
      return BulkTransfer(pdo, 0x81, length);
    case 1:
      return BulkTransfer(pdo, 0x02, length, 0x33);
    case 2:
      return ControlTransfer(pdo, true, {0x80, 6, 0, 1, 0, 0, 18, 0}, length);
    case 3:
      return ControlTransfer(pdo, false, {0x21, 9, 0, 2, 0, 0, 1, 0}, length);
    case 4:
    case 5: {
      bool in = kind % 12 == 4;
      size_t packets = 1 + size % 4;
      size_t block = __builtin_offsetof(_URB_ISOCH_TRANSFER, IsoPacket) +
                     packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR);
      return urb(URB_FUNCTION_ISOCH_TRANSFER, block, packets * 8,
                 in ? USBD_TRANSFER_DIRECTION_IN : 0, [&](UsbRequest* r) {
                   auto& t = r->urb()->UrbIsochronousTransfer;
                   t.PipeHandle = Pipe(in ? 0x83 : 0x03, UsbdPipeTypeIsochronous);
                   t.NumberOfPackets = static_cast<ULONG>(packets);
                   for (size_t i = 0; i < packets; ++i) {
                     t.IsoPacket[i].Offset = static_cast<ULONG>(i * 8);
                     t.IsoPacket[i].Length = 8;
                   }
                 });
    }
    case 6:
      return GetDescriptor(pdo, URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE, 1, 0, 0, length);
    case 7:
      return GetDescriptor(pdo, URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE, 2, 1, 0, length);
    case 8:
      return urb(URB_FUNCTION_GET_STATUS_FROM_DEVICE, sizeof(_URB_CONTROL_GET_STATUS_REQUEST),
                 size % 4, 0, nullptr);
    case 9:
      return urb(URB_FUNCTION_GET_CURRENT_FRAME_NUMBER, sizeof(_URB_GET_CURRENT_FRAME_NUMBER), 0, 0,
                 nullptr);
    case 10:
      return urb(URB_FUNCTION_CLASS_INTERFACE, sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), length,
                 USBD_TRANSFER_DIRECTION_IN, nullptr);
    default:
      return SubmitControl(pdo, IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4)
    return 0;
  kmodel::TakeViolations();
  FuzzBus bus;
  auto other = BulkTransfer(bus.pdo(), 0x82, 4);  // a bystander the answer must not harm
  auto request = Build(bus.pdo(), data[0], data[1]);
  ULONG fetchSize = (data[1] | (data[2] << 8)) % 2048;
  Fetched fetched = bus.program().Fetch(fetchSize);
  Fetched second = bus.program().Fetch(4096);
  std::vector<uint8_t> input(data + 4, data + size);
  if (input.size() >= sizeof(VhubRequestHeader) && (data[3] & 1)) {
    const Fetched& f = fetched.status == STATUS_SUCCESS ? fetched : second;
    std::memcpy(input.data(), &f.header, 12);  // the identity the program was given
  }
  ULONG returned = 0;
  bus.program().Control(IOCTL_VHUB_COMPLETE_REQUEST, input, 0, nullptr, &returned);
  return 0;  // the bus's removal drains what is left
}
