// The descriptor parsing routines of USBD, as the kernel's: they walk descriptors by their
// length bytes and trust them, so callers validate a configuration first.
#include "model/ModelInternal.h"

// Walks a USB configuration buffer from one descriptor to the next by each one's bLength.
// USBD_ParseDescriptors returns the first descriptor of the wanted type at or after start.
// USBD_ParseConfigurationDescriptorEx calls it over and over and steps past each interface
// descriptor that fails a filter; a filter of -1 matches any value.
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID buffer,
                                             ULONG totalLength,
                                             PVOID start,
                                             LONG descriptorType) {
  auto* p = static_cast<PUCHAR>(start);
  auto* end = static_cast<PUCHAR>(buffer) + totalLength;
  // The walk stops once fewer than the two header bytes remain before end. For example, with
  // totalLength 25 and p at offset 24 it returns nullptr.
  while (p + sizeof(USB_COMMON_DESCRIPTOR) <= end) {
    auto* d = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(p);
    // A zero length would leave p in place forever, so it ends the search instead.
    if (d->bLength == 0)
      return nullptr;
    if (d->bDescriptorType == descriptorType)
      return d;
    p += d->bLength;
  }
  return nullptr;
}

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR configuration,
    PVOID start,
    LONG interfaceNumber,
    LONG alternateSetting,
    LONG interfaceClass,
    LONG interfaceSubClass,
    LONG interfaceProtocol) {
  PVOID p = start;
  for (;;) {
    auto* d = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(USBD_ParseDescriptors(
        configuration, configuration->wTotalLength, p, USB_INTERFACE_DESCRIPTOR_TYPE));
    if (!d)
      return nullptr;
    if ((interfaceNumber == -1 || d->bInterfaceNumber == interfaceNumber) &&
        (alternateSetting == -1 || d->bAlternateSetting == alternateSetting) &&
        (interfaceClass == -1 || d->bInterfaceClass == interfaceClass) &&
        (interfaceSubClass == -1 || d->bInterfaceSubClass == interfaceSubClass) &&
        (interfaceProtocol == -1 || d->bInterfaceProtocol == interfaceProtocol)) {
      return d;
    }
    // The search restarts just past the rejected interface, so it finds the next one and never the
    // same one again.
    p = reinterpret_cast<PUCHAR>(d) + d->bLength;
  }
}
