/*
 * Builds URB blocks and their transfer buffers in vectors and sends them to a child as internal
 * device control requests. MakeUrb sizes the block and writes its header, SetTransfer points the
 * transfer fields at the buffer, and Submit starts the request. The helpers fill block and buffer
 * before calling Submit.
 */
#include "support/UsbRequests.h"

#include <algorithm>
#include <cstring>

namespace vhubtest {

std::unique_ptr<UsbRequest> MakeUrb(USHORT function, size_t size, size_t length) {
  auto r = std::make_unique<UsbRequest>();
  // A block smaller than a URB header is grown to one, so Length and Function can always be
  // written. Length records the final size, so a requested size of 0 yields the header size.
  r->block.assign(std::max(size, sizeof(_URB_HEADER)), 0);
  r->buffer.assign(length, 0);
  r->urb()->UrbHeader.Length = static_cast<USHORT>(r->block.size());
  r->urb()->UrbHeader.Function = function;
  return r;
}

// A block ending before UrbLink's offset has no transfer fields and is left untouched. An empty
// buffer gives length 0 and a null TransferBuffer.
void SetTransfer(UsbRequest* r, ULONG flags) {
  // The transfer fields sit at the same place in every block that has them.
  if (r->block.size() < __builtin_offsetof(_URB_CONTROL_TRANSFER, UrbLink))
    return;
  auto& t = r->urb()->UrbBulkOrInterruptTransfer;
  t.TransferFlags = flags;
  t.TransferBufferLength = static_cast<ULONG>(r->buffer.size());
  t.TransferBuffer = r->buffer.empty() ? nullptr : r->buffer.data();
}

void Submit(PDEVICE_OBJECT child, UsbRequest* r) {
  // The request refers to the block in place, so the UsbRequest must stay alive until the request
  // completes.
  r->pending = std::make_unique<kmodel::PendingRequest>(child, IOCTL_INTERNAL_USB_SUBMIT_URB,
                                                        r->urb(), nullptr);
}

std::unique_ptr<UsbRequest> SubmitControl(PDEVICE_OBJECT child, ULONG code, void* argument) {
  auto r = std::make_unique<UsbRequest>();
  // Block and buffer stay empty here, so urb() must not be used on this result.
  r->pending = std::make_unique<kmodel::PendingRequest>(child, code, argument, nullptr);
  return r;
}

std::unique_ptr<UsbRequest> BulkTransfer(PDEVICE_OBJECT child,
                                         UCHAR endpoint,
                                         size_t length,
                                         uint8_t fill) {
  auto r = MakeUrb(URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                   length);
  std::fill(r->buffer.begin(), r->buffer.end(), fill);
  // Direction comes from bit 7 of the endpoint: 0x81 is IN and 0x02 is OUT.
  SetTransfer(r.get(), (endpoint & 0x80) ? USBD_TRANSFER_DIRECTION_IN : 0);
  // With interval 0 the handle is type * 256 + address, as Pipe computes it.
  r->urb()->UrbBulkOrInterruptTransfer.PipeHandle = Pipe(endpoint, UsbdPipeTypeBulk);
  Submit(child, r.get());
  return r;
}

std::unique_ptr<UsbRequest> ControlTransfer(PDEVICE_OBJECT child,
                                            bool in,
                                            const std::vector<uint8_t>& setup,
                                            size_t length) {
  auto r = MakeUrb(URB_FUNCTION_CONTROL_TRANSFER, sizeof(_URB_CONTROL_TRANSFER), length);
  // OUT data reads 1, 2, 3 and so on. After an IN transfer, any byte still following the pattern
  // was not written.
  for (size_t i = 0; i < length; ++i)
    r->buffer[i] = static_cast<uint8_t>(i + 1);
  SetTransfer(r.get(), in ? USBD_TRANSFER_DIRECTION_IN : 0);
  // Only the first 8 bytes of setup are copied, so it must hold at least 8.
  std::memcpy(r->urb()->UrbControlTransfer.SetupPacket, setup.data(), 8);
  Submit(child, r.get());
  return r;
}

std::unique_ptr<UsbRequest> GetDescriptor(PDEVICE_OBJECT child,
                                          USHORT function,
                                          UCHAR type,
                                          UCHAR index,
                                          USHORT language,
                                          size_t length) {
  auto r = MakeUrb(function, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), length);
  for (size_t i = 0; i < length; ++i)
    r->buffer[i] = static_cast<uint8_t>(0x10 + i);  // what a SET sends
  auto& d = r->urb()->UrbControlDescriptorRequest;
  // The descriptor block's transfer fields are set directly, with no direction flags, instead of
  // through SetTransfer.
  d.TransferBufferLength = static_cast<ULONG>(length);
  d.TransferBuffer = length ? r->buffer.data() : nullptr;
  d.DescriptorType = type;
  d.Index = index;
  d.LanguageId = language;
  Submit(child, r.get());
  return r;
}

}  // namespace vhubtest
