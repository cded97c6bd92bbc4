// What a function driver sends to a child: request blocks with their transfer buffers, kept
// alive with the request until it completes.
#pragma once

#include <memory>
#include <vector>

#include "core/Vhub.h"
#include "model/IoManager.h"

namespace vhubtest {

// A submitted request block and its buffer. The destructor cancels a request still pending.
struct UsbRequest {
  std::vector<uint8_t> block;  // the URB, sized to its function
  std::vector<uint8_t> buffer;
  std::unique_ptr<kmodel::PendingRequest> pending;

  PURB urb() { return reinterpret_cast<PURB>(block.data()); }
  bool Wait(uint32_t ms = 5000) { return pending->Wait(ms); }
  NTSTATUS status() const { return pending->status(); }
};

// Pipe handles as the bus makes them.
inline USBD_PIPE_HANDLE Pipe(UCHAR address, UCHAR type, UCHAR interval = 0) {
  return reinterpret_cast<USBD_PIPE_HANDLE>(ULONG_PTR(((interval * 256u + type) * 256u) + address));
}

// A request block of `size` bytes for `function`, its transfer buffer of `length` bytes.
std::unique_ptr<UsbRequest> MakeUrb(USHORT function, size_t size, size_t length);
// Fills the common transfer fields of the block (for functions that have them).
void SetTransfer(UsbRequest* r, ULONG flags);
// Sends the block (or an internal control code with argument) to the child.
void Submit(PDEVICE_OBJECT child, UsbRequest* r);
std::unique_ptr<UsbRequest> SubmitControl(PDEVICE_OBJECT child, ULONG code, void* argument);

std::unique_ptr<UsbRequest> BulkTransfer(PDEVICE_OBJECT child,
                                         UCHAR endpoint,
                                         size_t length,
                                         uint8_t fill = 0);
std::unique_ptr<UsbRequest> ControlTransfer(PDEVICE_OBJECT child,
                                            bool in,
                                            const std::vector<uint8_t>& setup,
                                            size_t length);
// A descriptor request (GET or SET by function); the buffer starts as 0x10, 0x11, ...
std::unique_ptr<UsbRequest> GetDescriptor(PDEVICE_OBJECT child,
                                          USHORT function,
                                          UCHAR type,
                                          UCHAR index,
                                          USHORT language,
                                          size_t length);

}  // namespace vhubtest
