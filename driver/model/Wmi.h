// The model's WMI: registration of data providers and the WMI library's dispatch of
// system-control requests to a driver's callbacks.
//
// A test acts as a WMI consumer: each call sends one system-control request to the top of the
// device's stack, addressed to the registered provider `provider`, and waits for it.
#pragma once

#include <string>
#include <vector>

#include "model/KernelModel.h"

namespace kmodel {

// True while the device object is registered as a WMI provider.
bool WmiRegistered(PDEVICE_OBJECT provider);
// The next registration fails with this status (0 disarms).
void FailNextWmiRegistration(NTSTATUS status);

struct WmiRegistration {
  ULONG flags = 0;
  std::u16string mofResource;
  std::u16string registryPath;
  PDEVICE_OBJECT pdo = nullptr;
};
NTSTATUS WmiQueryRegInfo(PDEVICE_OBJECT provider, const GUID& guid, WmiRegistration* out);
// Queries one instance of the block; *used is the size written or, with
// STATUS_BUFFER_TOO_SMALL, the size needed.
NTSTATUS WmiQueryBlock(PDEVICE_OBJECT provider,
                       const GUID& guid,
                       std::vector<uint8_t>* buffer,
                       ULONG* used);
NTSTATUS WmiSetBlock(PDEVICE_OBJECT provider, const GUID& guid, std::vector<uint8_t> data);
NTSTATUS WmiSetItem(PDEVICE_OBJECT provider,
                    const GUID& guid,
                    ULONG item,
                    std::vector<uint8_t> data);

}  // namespace kmodel
