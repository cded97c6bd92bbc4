// Child devices of the bus: plug-in and unplug, PnP, power, the USB bus interface, the internal
// control requests of function drivers, and destruction.
#include "core/Vhub.h"

namespace {

// Device interface classes, one of which each child registers at start; InterfaceClassOf picks it
// by kind.
const GUID kInterfaceUsbDevice = {0xA5DCBF10,
                                  0x6530,
                                  0x11D2,
                                  {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
const GUID kInterfaceUsbHub = {0xF18A0E88,
                               0xC30C,
                               0x11D0,
                               {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}};
const GUID kInterfaceUsbHostController = {0x3ABF6F2D,
                                          0x71C4,
                                          0x462A,
                                          {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}};
// Bus type GUIDs reported by QueryBusInformation, chosen by the child's kind.
const GUID kBusTypeUsb = {0x9D7DEBBC,
                          0xC85D,
                          0x11D1,
                          {0x9E, 0xB4, 0x00, 0x60, 0x08, 0xC3, 0xA1, 0x9A}};
const GUID kBusTypeRootHub = {0x36FC9E60,
                              0xC465,
                              0x11CF,
                              {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID kBusTypeHostController = {0x8C15EF27,
                                     0x9F6F,
                                     0x452D,
                                     {0x92, 0xF1, 0x43, 0x85, 0xE6, 0xE4, 0x7D, 0xD3}};
// Compared against the interface type of IRP_MN_QUERY_INTERFACE; only this type is answered, by
// QueryUsbInterface.
const GUID kUsbBusInterfaceUsbdi = {0xB1A96A13,
                                    0x3DE0,
                                    0x4574,
                                    {0x9B, 0x01, 0xC0, 0x8F, 0xEA, 0xB3, 0x18, 0xD6}};
// Device class given to KpCreateSecureDevice for every child device object.
const GUID kChildDeviceClass = {0x7A39372F,
                                0xADD4,
                                0x446A,
                                {0xAC, 0x4E, 0x56, 0x17, 0x39, 0xFA, 0x4E, 0x2A}};

// Control codes handled in VhubChildInternalControl: the first completes with success at once, the
// second is refused with a status that depends on whether an argument was passed.
constexpr ULONG IOCTL_VHUB_INTERNAL_NOTHING = 0x22002B;
constexpr ULONG IOCTL_VHUB_INTERNAL_REFUSED = 0x22044F;

// The device interface class a child registers, by its kind.
const GUID* InterfaceClassOf(ULONG kind) {
  if (kind == kVhubRootHub)
    return &kInterfaceUsbHub;
  if (kind == kVhubHostController)
    return &kInterfaceUsbHostController;
  // Every other kind, kVhubUsbDevice included, gets the USB device class.
  return &kInterfaceUsbDevice;
}

BOOLEAN SameGuid(const GUID* a, const GUID* b) {
  return RtlEqualMemory(a, b, sizeof(GUID));
}

// Writes the decimal digits of value (at least minDigits, zero-padded); returns the count.
ULONG FormatDecimal(PWCHAR out, ULONG value, ULONG minDigits) {
  WCHAR digits[10];
  ULONG n = 0;
  // A do-while so that a value of 0 still yields one digit; digits are produced lowest first and
  // reversed below, e.g. value 7 with minDigits 3 gives "007" and returns 3.
  do {
    digits[n++] = static_cast<WCHAR>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n < minDigits)
    digits[n++] = '0';
  for (ULONG i = 0; i < n; ++i)
    out[i] = digits[n - 1 - i];
  return n;
}

// Widens each byte of a nul-ended ASCII text to a WCHAR and returns the count; no terminator is
// written, so callers add it.
ULONG CopyAscii(PWCHAR out, const char* text) {
  ULONG n = 0;
  while (text[n]) {
    out[n] = static_cast<WCHAR>(text[n]);
    ++n;
  }
  return n;
}

// A copy in paged pool for the PnP manager, which frees it.
PWCHAR PagedCopy(const WCHAR* text, ULONG bytes, ULONG tag) {
  // Null on allocation failure; every caller turns that into STATUS_INSUFFICIENT_RESOURCES.
  auto* copy = static_cast<PWCHAR>(VhubAllocate(TRUE, bytes, tag));
  if (copy)
    RtlCopyMemory(copy, text, bytes);
  return copy;
}

// Keeps an ID field of the plug-in record (UTF-16, `single` text or a list ended by an empty
// text; the record's terminators bound it) as a counted string with its terminators.
NTSTATUS KeepIds(const UCHAR* field, BOOLEAN single, PUNICODE_STRING out) {
  WCHAR text[260];
  // A fixed 260-character window of the record is copied first, and the scans below run over this
  // copy.
  RtlCopyMemory(text, field, sizeof(text));
  ULONG end = 0;
  // For a single text, end counts its characters plus the terminator: "AB" gives end 3, or 6
  // bytes.
  if (single) {
    while (text[end])
      ++end;
    ++end;
  } else {
    // Each text is skipped with its terminator until an empty one; for "A\0B\0\0" end goes 2, then
    // 4, then 5 on the empty text, giving 10 bytes.
    for (;;) {
      if (!text[end]) {
        ++end;
        break;
      }
      while (text[end])
        ++end;
      ++end;
    }
  }
  ULONG bytes = end * sizeof(WCHAR);
  // Nonpaged pool; on failure Buffer stays null, which FreeIds accepts.
  out->Buffer = static_cast<PWSTR>(VhubAllocate(FALSE, bytes, kVhubTagIds));
  if (!out->Buffer)
    return STATUS_INSUFFICIENT_RESOURCES;
  RtlCopyMemory(out->Buffer, text, bytes);
  // Length counts the terminators too, so QueryId hands the PnP manager the list with its final
  // empty text.
  out->Length = out->MaximumLength = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

void FreeIds(PUNICODE_STRING s) {
  // A null Buffer is accepted, so this runs on fields of a zeroed child that were never filled.
  if (s->Buffer)
    ExFreePoolWithTag(s->Buffer, kVhubTagIds);
  s->Buffer = nullptr;
  s->Length = s->MaximumLength = 0;
}

// The descriptor table of a plug-in: entries of a setup packet and its answer. A device-to-host
// entry is required throughout; a truncated entry ends the table.
VhubDescriptorIndex* BuildDescriptorIndex(const UCHAR* table, ULONG length) {
  // Each entry is an 8-byte setup packet followed by wLength answer bytes, so 8 bytes or fewer
  // cannot hold an entry.
  if (length <= 8)
    return nullptr;
  ULONG offset = 0;
  ULONG count = 0;
  // Trailing bytes of 8 or fewer are ignored.
  while (length - offset > 8) {
    const UCHAR* setup = table + offset;
    // Bit 7 of the first setup byte marks device-to-host; any entry without it, before a truncated
    // one, rejects the whole table and the child gets no index.
    if (!(setup[0] & 0x80))
      return nullptr;
    // wLength is the little-endian value in setup bytes 6 and 7.
    ULONG wLength = setup[6] | (ULONG(setup[7]) << 8);
    // An entry whose answer runs past the end stops the scan, keeping the earlier ones: with 30
    // bytes and a first wLength of 18, offset becomes 26, the 4 bytes left end the loop, and count
    // is 1.
    if (wLength > length - offset - 8)
      break;
    ++count;
    offset += 8 + wLength;
  }
  if (!count)
    return nullptr;
  // The index type already holds one entry, so only count - 1 more are added.
  SIZE_T size = sizeof(VhubDescriptorIndex) + (count - 1) * sizeof(VhubDescriptorEntry);
  auto* index = static_cast<VhubDescriptorIndex*>(VhubAllocate(FALSE, size, kVhubTagData));
  if (!index)
    return nullptr;
  // Only the scanned prefix of offset bytes is copied, and every entry points into this copy, not
  // into the caller's table.
  index->Bytes = static_cast<PUCHAR>(VhubAllocate(FALSE, offset, kVhubTagData));
  if (!index->Bytes) {
    ExFreePoolWithTag(index, kVhubTagData);
    return nullptr;
  }
  RtlCopyMemory(index->Bytes, table, offset);
  index->Count = count;
  PUCHAR p = index->Bytes;
  // Second pass over the copy rebuilds the same entries the first pass counted.
  for (ULONG i = 0; i < count; ++i) {
    index->Entries[i].Setup = p;
    index->Entries[i].Length = static_cast<USHORT>(p[6] | (p[7] << 8));
    index->Entries[i].Data = p + 8;
    p += 8 + index->Entries[i].Length;
  }
  return index;
}

void FreeDescriptorIndex(VhubDescriptorIndex* index) {
  // A child without an index is accepted.
  if (!index)
    return;
  ExFreePoolWithTag(index->Bytes, kVhubTagData);
  ExFreePoolWithTag(index, kVhubTagData);
}

// The USB bus interface handed to function drivers; its context is the child.
void BusIfReference(PVOID context) {
  // This counter is what IRP_MN_QUERY_REMOVE_DEVICE checks for function drivers still holding the
  // interface.
  InterlockedIncrement(&static_cast<VhubChild*>(context)->InterfaceReferences);
}
void BusIfDereference(PVOID context) {
  InterlockedDecrement(&static_cast<VhubChild*>(context)->InterfaceReferences);
}
void BusIfGetUsbdiVersion(PVOID, PUSBD_VERSION_INFORMATION version, PULONG capabilities) {
  if (version) {
    // Reports 0x500 on a major OS version below 6 and 0x600 otherwise; the capabilities word is
    // always 0.
    version->USBDI_Version = g_vhubOsMajor < 6 ? 0x500 : 0x600;
    version->Supported_USB_Version = 0x200;
  }
  if (capabilities)
    *capabilities = 0;
}
// Bus time, isochronous OUT, bus information, extended bus time and controller type are all
// reported as unsupported.
NTSTATUS BusIfQueryBusTime(PVOID, PULONG) {
  return STATUS_UNSUCCESSFUL;
}
NTSTATUS BusIfSubmitIsoOutUrb(PVOID, PURB) {
  return STATUS_UNSUCCESSFUL;
}
NTSTATUS BusIfQueryBusInformation(PVOID, ULONG, PVOID, PULONG, PULONG) {
  return STATUS_UNSUCCESSFUL;
}
BOOLEAN BusIfIsDeviceHighSpeed(PVOID) {
  // Every child claims to be high speed.
  return TRUE;
}
NTSTATUS BusIfEnumLogEntry(PVOID, ULONG, ULONG, ULONG, ULONG) {
  // Log entries are accepted and dropped.
  return STATUS_SUCCESS;
}
NTSTATUS BusIfQueryBusTimeEx(PVOID, PULONG) {
  return STATUS_UNSUCCESSFUL;
}
NTSTATUS BusIfQueryControllerType(PVOID, PULONG, PUSHORT, PUSHORT, PUCHAR, PUCHAR, PUCHAR, PUCHAR) {
  return STATUS_UNSUCCESSFUL;
}

NTSTATUS QueryUsbInterface(VhubChild* child, PIO_STACK_LOCATION stack) {
  // The version indexes kSizes, so it is checked against version 3 before the size lookup.
  USHORT version = stack->Parameters.QueryInterface.Version;
  static const USHORT kSizes[4] = {
      sizeof(USB_BUS_INTERFACE_USBDI_V0), sizeof(USB_BUS_INTERFACE_USBDI_V1),
      sizeof(USB_BUS_INTERFACE_USBDI_V2), sizeof(USB_BUS_INTERFACE_USBDI_V3)};
  auto* bus =
      reinterpret_cast<PUSB_BUS_INTERFACE_USBDI_V3>(stack->Parameters.QueryInterface.Interface);
  if (version > USB_BUSIF_USBDI_VERSION_3 || !bus ||
      stack->Parameters.QueryInterface.Size < kSizes[version]) {
    return STATUS_INVALID_PARAMETER;
  }
  // The V3 layout extends the earlier ones, so fields are filled only up to the requested version
  // and stay within the caller's checked size.
  bus->Size = kSizes[version];
  bus->Version = version;
  bus->BusContext = child;
  bus->InterfaceReference = BusIfReference;
  bus->InterfaceDereference = BusIfDereference;
  bus->GetUSBDIVersion = BusIfGetUsbdiVersion;
  bus->QueryBusTime = BusIfQueryBusTime;
  bus->SubmitIsoOutUrb = BusIfSubmitIsoOutUrb;
  bus->QueryBusInformation = BusIfQueryBusInformation;
  if (version >= USB_BUSIF_USBDI_VERSION_1)
    bus->IsDeviceHighSpeed = BusIfIsDeviceHighSpeed;
  if (version >= USB_BUSIF_USBDI_VERSION_2)
    bus->EnumLogEntry = BusIfEnumLogEntry;
  if (version >= USB_BUSIF_USBDI_VERSION_3) {
    bus->QueryBusTimeEx = BusIfQueryBusTimeEx;
    bus->QueryControllerType = BusIfQueryControllerType;
  }
  // The interface is handed out referenced, matching the InterfaceDereference the holder calls
  // later.
  InterlockedIncrement(&child->InterfaceReferences);
  return STATUS_SUCCESS;
}

NTSTATUS QueryCapabilities(VhubChild* child, PIO_STACK_LOCATION stack) {
  PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
  // Only a version-1 capability block of at least 64 bytes is filled.
  if (!caps || caps->Version != 1 || caps->Size < 64)
    return STATUS_UNSUCCESSFUL;
  VhubBus* bus = child->Bus;
  if (!bus)
    return STATUS_NO_SUCH_DEVICE;

  // The parent's capabilities come from the top of the bus's own device stack, and its
  // system-to-device power mapping is taken over below.
  DEVICE_CAPABILITIES parent;
  RtlZeroMemory(&parent, sizeof(parent));
  parent.Size = sizeof(parent);
  parent.Version = 1;
  // Address and UINumber start as 0xFFFFFFFF, the value for unknown.
  parent.Address = 0xFFFFFFFF;
  parent.UINumber = 0xFFFFFFFF;
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus;
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(bus->Common.Self);
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, top, nullptr, 0, nullptr, &event, &ioStatus);
  if (!irp) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // A PnP request must start as STATUS_NOT_SUPPORTED, so a stack that ignores it is seen as not
  // answering.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_PNP;
  next->MinorFunction = IRP_MN_QUERY_CAPABILITIES;
  next->Parameters.DeviceCapabilities.Capabilities = &parent;
  NTSTATUS status = IoCallDriver(top, irp);
  // The event and status block live on this stack frame, so a pending request must be waited for
  // before returning.
  if (status == STATUS_PENDING) {
    KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
    status = ioStatus.Status;
  }
  // Drops the reference from IoGetAttachedDeviceReference on this path as well as the failure path
  // above.
  ObDereferenceObject(top);
  if (!NT_SUCCESS(status))
    return status;

  // S0 maps to D0; S1 becomes D1 and S2 and S3 become D3, unless the parent kept them in D0.
  RtlCopyMemory(caps->DeviceState, parent.DeviceState, sizeof(caps->DeviceState));
  caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
  if (caps->DeviceState[PowerSystemSleeping1] != PowerDeviceD0) {
    caps->DeviceState[PowerSystemSleeping1] = PowerDeviceD1;
  }
  if (caps->DeviceState[PowerSystemSleeping2] != PowerDeviceD0) {
    caps->DeviceState[PowerSystemSleeping2] = PowerDeviceD3;
  }
  if (caps->DeviceState[PowerSystemSleeping3] != PowerDeviceD0) {
    caps->DeviceState[PowerSystemSleeping3] = PowerDeviceD3;
  }
  caps->DeviceD1 = TRUE;
  caps->Removable = TRUE;
  caps->SurpriseRemovalOK = TRUE;
  caps->WakeFromD1 = TRUE;
  caps->DeviceD2 = FALSE;
  caps->EjectSupported = FALSE;
  caps->UniqueID = FALSE;
  caps->SilentInstall = FALSE;
  caps->WakeFromD0 = FALSE;
  caps->WakeFromD2 = FALSE;
  caps->WakeFromD3 = FALSE;
  caps->HardwareDisabled = FALSE;
  // Wake is only from D1, matching DeviceD1 and WakeFromD1 above.
  caps->DeviceWake = PowerDeviceD1;
  caps->D1Latency = caps->D2Latency = caps->D3Latency = 0;
  // The PnP address is the child's device number.
  caps->Address = child->DeviceNumber;
  caps->UINumber = 0;
  return STATUS_SUCCESS;
}

NTSTATUS QueryText(VhubChild* child, PIO_STACK_LOCATION stack, PIRP irp) {
  DEVICE_TEXT_TYPE type = stack->Parameters.QueryDeviceText.DeviceTextType;
  // Other text types leave the request's incoming status untouched.
  if (type != DeviceTextDescription && type != DeviceTextLocationInformation) {
    return irp->IoStatus.Status;
  }
  // 48 characters hold the longest text: the device prefix of 17 plus up to ten digits, or the
  // 27-character host controller text, and the terminator.
  WCHAR text[48];
  ULONG n;
  if (child->Common.Kind == kVhubUsbDevice) {
    n = CopyAscii(text, "KemRod-USB-Device");
    n += FormatDecimal(text + n, child->DeviceNumber, 1);
  } else if (child->Common.Kind == kVhubRootHub) {
    n = CopyAscii(text, "Virtual USB Root HUB");
  } else {
    n = CopyAscii(text, "Virtual USB Host Controller");
  }
  // The terminator is counted in n so the copy includes it.
  text[n++] = 0;
  PWCHAR copy = PagedCopy(text, n * sizeof(WCHAR), kVhubTagData);
  if (!copy)
    return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(copy);
  return STATUS_SUCCESS;
}

NTSTATUS QueryId(VhubChild* child, PIO_STACK_LOCATION stack, PIRP irp) {
  const UNICODE_STRING* ids = nullptr;
  switch (stack->Parameters.QueryId.IdType) {
    case BusQueryDeviceID:
      ids = &child->DeviceId;
      break;
    case BusQueryHardwareIDs:
      ids = &child->HardwareIds;
      break;
    case BusQueryCompatibleIDs:
      ids = &child->CompatibleIds;
      break;
    // For number 5 this gives "005", followed by the kind's digits.
    case BusQueryInstanceID: {
      // Device number (three digits at least) then the kind: every 32-bit number fits.
      WCHAR text[16];
      ULONG n = FormatDecimal(text, child->DeviceNumber, 3);
      n += FormatDecimal(text + n, child->Common.Kind, 1);
      text[n++] = 0;
      PWCHAR copy = PagedCopy(text, n * sizeof(WCHAR), kVhubTagIds);
      if (!copy)
        return STATUS_INSUFFICIENT_RESOURCES;
      irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(copy);
      return STATUS_SUCCESS;
    }
    case BusQueryContainerID:
      // Container IDs are refused outright instead of passing the incoming status through.
      return STATUS_NOT_SUPPORTED;
    default:
      return irp->IoStatus.Status;
  }
  // An ID list that was never kept leaves the incoming status.
  if (!ids->Buffer)
    return irp->IoStatus.Status;
  // Length already includes the terminators, so the copy is a complete list.
  PWCHAR copy = PagedCopy(ids->Buffer, ids->Length, kVhubTagIds);
  if (!copy)
    return STATUS_INSUFFICIENT_RESOURCES;
  irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(copy);
  return STATUS_SUCCESS;
}

NTSTATUS QueryBusInformation(VhubChild* child, PIRP irp) {
  // Paged pool, since the PnP manager frees the answer.
  auto* info = static_cast<PPNP_BUS_INFORMATION>(
      VhubAllocate(TRUE, sizeof(PNP_BUS_INFORMATION), kVhubTagData));
  if (!info)
    return STATUS_INSUFFICIENT_RESOURCES;
  const GUID* type = child->Common.Kind == kVhubRootHub          ? &kBusTypeRootHub
                     : child->Common.Kind == kVhubHostController ? &kBusTypeHostController
                                                                 : &kBusTypeUsb;
  info->BusTypeGuid = *type;
  info->LegacyBusType = PNPBus;
  info->BusNumber = 0;
  irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(info);
  return STATUS_SUCCESS;
}

void SetServingEvent(VhubChild* child) {
  // Signals the user-mode event only if one was referenced at plug-in.
  if (child->Event)
    KeSetEvent(child->Event, IO_NO_INCREMENT, FALSE);
}

NTSTATUS RemoveChild(VhubChild* child) {
  child->Started = FALSE;
  // Surprise removal has already disabled the interface, so it is done here only in the other
  // cases.
  if (child->Common.PnpState != kVhubSurpriseRemovePending && child->InterfaceName.Buffer) {
    IoSetDeviceInterfaceState(&child->InterfaceName, FALSE);
  }
  // A child the bus no longer reports is unlinked and destroyed; otherwise it stays for a later
  // start.
  if (child->ReportedMissing) {
    VhubSetState(&child->Common, kVhubDeleted);
    VhubBus* bus = child->Bus;
    if (bus) {
      ExAcquireFastMutex(&bus->ChildMutex);
      // Bus is checked again under the mutex so only the path that clears it unlinks the child and
      // decrements ChildCount.
      if (child->Bus) {
        RemoveEntryList(&child->Link);
        // The link points back at itself afterwards, so a later RemoveEntryList on it does
        // nothing.
        InitializeListHead(&child->Link);
        child->Bus = nullptr;
        --bus->ChildCount;
      }
      ExReleaseFastMutex(&bus->ChildMutex);
    }
    // Signalled before VhubDestroyChild, which drops the event reference.
    SetServingEvent(child);
    VhubDestroyChild(child);
    return STATUS_SUCCESS;
  }
  // A child still plugged in goes back to not started and keeps its device object.
  if (VhubChildPresent(child))
    VhubSetState(&child->Common, kVhubNotStarted);
  SetServingEvent(child);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS VhubPlugInChild(VhubBus* bus,
                         const VhubPlugIn* record,
                         const UCHAR* table,
                         ULONG tableLength,
                         VhubChild** out) {
  PDEVICE_OBJECT device = nullptr;
  // The device extension is sized to hold the child.
  NTSTATUS status = KpCreateSecureDevice(g_vhubDriver, sizeof(VhubChild), FILE_DEVICE_UNKNOWN,
                                         FILE_DEVICE_SECURE_OPEN, &kChildDeviceClass, &device);
  if (!NT_SUCCESS(status))
    return status;
  auto* child = static_cast<VhubChild*>(device->DeviceExtension);
  // Zeroing lets the failure path below call FreeIds on fields never filled.
  RtlZeroMemory(child, sizeof(*child));
  child->Common.Kind = kVhubUsbDevice;
  child->Common.Self = device;
  // The child stays in D3 until IRP_MN_START_DEVICE moves it to D0.
  child->Common.DevicePowerState = PowerDeviceD3;
  child->InterfaceClass = InterfaceClassOf(kVhubUsbDevice);
  InitializeListHead(&child->Link);
  KeInitializeSpinLock(&child->QueueLock);
  InitializeListHead(&child->Queued);
  InitializeListHead(&child->InProgress);

  // Handles are looked up at passive level, in the calling process, before the child mutex.
  PVOID semaphore = nullptr;
  // Each step runs only if all before it succeeded, so the first failure skips the rest.
  status = KeepIds(record->DeviceId, TRUE, &child->DeviceId);
  if (NT_SUCCESS(status))
    status = KeepIds(record->HardwareIds, FALSE, &child->HardwareIds);
  if (NT_SUCCESS(status))
    status = KeepIds(record->CompatibleIds, FALSE, &child->CompatibleIds);
  if (NT_SUCCESS(status)) {
    // The semaphore handle is required and is checked for its type and SEMAPHORE_MODIFY_STATE
    // access as a user-mode handle.
    status = ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(ULONG_PTR(record->Semaphore)),
                                       SEMAPHORE_MODIFY_STATE, *ExSemaphoreObjectType, UserMode,
                                       &semaphore, nullptr);
  }
  // The semaphore lookup is the last step, so on any failure no object reference is held and only
  // the IDs and the device must go.
  if (!NT_SUCCESS(status)) {
    FreeIds(&child->DeviceId);
    FreeIds(&child->HardwareIds);
    FreeIds(&child->CompatibleIds);
    IoDeleteDevice(device);
    return status;
  }
  child->Semaphore = static_cast<PKSEMAPHORE>(semaphore);
  // The event is optional; a handle that fails the lookup is ignored and the child goes without
  // it.
  if (record->Event) {
    PVOID event = nullptr;
    if (NT_SUCCESS(ObReferenceObjectByHandle(reinterpret_cast<HANDLE>(ULONG_PTR(record->Event)),
                                             EVENT_MODIFY_STATE, *ExEventObjectType, UserMode,
                                             &event, nullptr))) {
      child->Event = static_cast<PKEVENT>(event);
    }
  }
  // A rejected table leaves Descriptors null and plug-in continues.
  child->Descriptors = BuildDescriptorIndex(table, tableLength);

  // A wanted number below 1 becomes 1.
  ULONG wanted = record->WantedNumber < 1 ? 1 : static_cast<ULONG>(record->WantedNumber);
  ExAcquireFastMutex(&bus->ChildMutex);
  child->Present = TRUE;
  ULONG number = wanted;
  // The scan restarts after each bump until no linked child holds the number: wanted 2 with
  // children 2 and 3 gives 4.
  for (BOOLEAN taken = TRUE; taken;) {
    taken = FALSE;
    for (PLIST_ENTRY e = bus->Children.Flink; e != &bus->Children; e = e->Flink) {
      if (CONTAINING_RECORD(e, VhubChild, Link)->DeviceNumber == number) {
        taken = TRUE;
        ++number;
        break;
      }
    }
  }
  child->DeviceNumber = number;
  child->Bus = bus;
  InsertTailList(&bus->Children, &child->Link);
  ++bus->ChildCount;
  ExReleaseFastMutex(&bus->ChildMutex);

  device->Flags |= DO_POWER_PAGABLE | DO_DIRECT_IO;
  // The device may receive requests only after this flag is cleared, once all fields are set.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  ObReferenceObject(device);  // the handle's
  *out = child;
  // Makes the PnP manager enumerate the bus again, so the new child is reported.
  IoInvalidateDeviceRelations(bus->UnderlyingPdo, BusRelations);
  return STATUS_SUCCESS;
}

BOOLEAN VhubChildPresent(VhubChild* child) {
  KIRQL irql;
  // Read under the queue lock, the same lock VhubUnplugChild and VhubDestroyChild take to clear
  // the flag.
  KeAcquireSpinLock(&child->QueueLock, &irql);
  BOOLEAN present = child->Present;
  KeReleaseSpinLock(&child->QueueLock, irql);
  return present;
}

void VhubUnplugChild(VhubBus* bus, VhubChild* child) {
  BOOLEAN found = FALSE;
  ExAcquireFastMutex(&bus->ChildMutex);
  // The child is touched only if it is still linked to this bus, checked under the child mutex.
  for (PLIST_ENTRY e = bus->Children.Flink; e != &bus->Children; e = e->Flink) {
    if (CONTAINING_RECORD(e, VhubChild, Link) == child)
      found = TRUE;
  }
  if (found) {
    KIRQL irql;
    KeAcquireSpinLock(&child->QueueLock, &irql);
    child->Present = FALSE;
    KeReleaseSpinLock(&child->QueueLock, irql);
  }
  ExReleaseFastMutex(&bus->ChildMutex);
  if (!found)
    return;  // its bus went away: its removal cleans up
  // Draining runs after the mutex is released.
  VhubDrainChild(child);
  // Enumeration again lets the PnP manager see the child missing.
  IoInvalidateDeviceRelations(bus->UnderlyingPdo, BusRelations);
}

void VhubDestroyChild(VhubChild* child) {
  KIRQL irql;
  KeAcquireSpinLock(&child->QueueLock, &irql);
  // Cleared first so VhubChildInternalControl refuses new requests with
  // STATUS_DEVICE_NOT_CONNECTED.
  child->Present = FALSE;
  KeReleaseSpinLock(&child->QueueLock, irql);
  VhubDrainChild(child);
  if (child->InterfaceName.Buffer) {
    IoSetDeviceInterfaceState(&child->InterfaceName, FALSE);
    RtlFreeUnicodeString(&child->InterfaceName);
  }
  FreeIds(&child->DeviceId);
  FreeIds(&child->HardwareIds);
  FreeIds(&child->CompatibleIds);
  if (child->Semaphore)
    ObDereferenceObject(child->Semaphore);
  if (child->Event)
    ObDereferenceObject(child->Event);
  child->Semaphore = nullptr;
  child->Event = nullptr;
  // The configuration pointer is detached under the queue lock, so a reader holding that lock sees
  // either the old pointer or null; it is freed after the lock is released.
  KeAcquireSpinLock(&child->QueueLock, &irql);
  PUCHAR configuration = child->Configuration;
  child->Configuration = nullptr;
  KeReleaseSpinLock(&child->QueueLock, irql);
  if (configuration)
    ExFreePoolWithTag(configuration, kVhubTagData);
  FreeDescriptorIndex(child->Descriptors);
  child->Descriptors = nullptr;
  // Set before the device object, which holds this extension, is deleted.
  child->Destroyed = TRUE;
  IoDeleteDevice(child->Common.Self);
}

NTSTATUS VhubChildPnp(VhubChild* child, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Starting from the incoming status means unhandled minor codes complete unchanged.
  NTSTATUS status = irp->IoStatus.Status;
  switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      POWER_STATE power;
      power.DeviceState = PowerDeviceD0;
      child->Common.DevicePowerState = PowerDeviceD0;
      PoSetPowerState(child->Common.Self, DevicePowerState, power);
      status = STATUS_SUCCESS;
      // The interface is registered only once; a restart after stop reuses the stored name.
      if (!child->InterfaceName.Buffer) {
        status = IoRegisterDeviceInterface(child->Common.Self, child->InterfaceClass, nullptr,
                                           &child->InterfaceName);
      }
      if (NT_SUCCESS(status))
        status = IoSetDeviceInterfaceState(&child->InterfaceName, TRUE);
      // The child counts as started only if the interface could be enabled.
      if (NT_SUCCESS(status)) {
        VhubSetState(&child->Common, kVhubStarted);
        child->Started = TRUE;
      }
      break;
    }
    case IRP_MN_QUERY_STOP_DEVICE:
      VhubSetState(&child->Common, kVhubStopPending);
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_CANCEL_STOP_DEVICE:
      VhubRestoreState(&child->Common, kVhubStopPending);
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_STOP_DEVICE:
      VhubSetState(&child->Common, kVhubStopped);
      child->Started = FALSE;
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
      // A function driver holding the USB interface: a present device answers without
      // entering remove pending, an unplugged one refuses.
      if (VhubRead(&child->InterfaceReferences) == 0) {
        VhubSetState(&child->Common, kVhubRemovePending);
        status = STATUS_SUCCESS;
      } else {
        status = VhubChildPresent(child) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
      }
      break;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
      VhubRestoreState(&child->Common, kVhubRemovePending);
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_SURPRISE_REMOVAL:
      VhubSetState(&child->Common, kVhubSurpriseRemovePending);
      child->Started = FALSE;
      // Disabled here so RemoveChild does not disable it again.
      if (child->InterfaceName.Buffer)
        IoSetDeviceInterfaceState(&child->InterfaceName, FALSE);
      status = STATUS_SUCCESS;
      break;
    case IRP_MN_REMOVE_DEVICE:
      // Returns at once because RemoveChild may have deleted the device holding the child.
      status = RemoveChild(child);  // may destroy the child: nothing of it is used after
      return VhubCompleteRequest(irp, status, 0);
    case IRP_MN_QUERY_DEVICE_RELATIONS:
      // Only the target relation is answered, with a referenced pointer to the child's own device;
      // other relation types keep the incoming status.
      if (stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
        auto* relations = static_cast<PDEVICE_RELATIONS>(
            VhubAllocate(TRUE, sizeof(DEVICE_RELATIONS), kVhubTagIds));
        if (!relations) {
          status = STATUS_INSUFFICIENT_RESOURCES;
          break;
        }
        relations->Count = 1;
        relations->Objects[0] = child->Common.Self;
        ObReferenceObject(child->Common.Self);
        irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
        status = STATUS_SUCCESS;
      }
      break;
    case IRP_MN_QUERY_INTERFACE:
      // Other interface types keep the incoming status.
      if (SameGuid(stack->Parameters.QueryInterface.InterfaceType, &kUsbBusInterfaceUsbdi)) {
        status = QueryUsbInterface(child, stack);
      }
      break;
    case IRP_MN_QUERY_CAPABILITIES:
      status = QueryCapabilities(child, stack);
      break;
    case IRP_MN_QUERY_DEVICE_TEXT:
      status = QueryText(child, stack, irp);
      break;
    case IRP_MN_QUERY_ID:
      status = QueryId(child, stack, irp);
      break;
    case IRP_MN_QUERY_BUS_INFORMATION:
      status = QueryBusInformation(child, irp);
      break;
    case IRP_MN_EJECT:
    case IRP_MN_DEVICE_USAGE_NOTIFICATION:
      // Eject and usage notifications are refused.
      status = STATUS_UNSUCCESSFUL;
      break;
    default:
      break;
  }
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS VhubChildPower(VhubChild* child, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  NTSTATUS status = irp->IoStatus.Status;
  if (stack->MinorFunction == IRP_MN_SET_POWER) {
    // Only device power changes are stored and reported; system power sets simply succeed.
    if (stack->Parameters.Power.Type == DevicePowerState) {
      child->Common.DevicePowerState = stack->Parameters.Power.State.DeviceState;
      PoSetPowerState(child->Common.Self, DevicePowerState, stack->Parameters.Power.State);
    }
    status = STATUS_SUCCESS;
  } else if (stack->MinorFunction == IRP_MN_QUERY_POWER) {
    status = STATUS_SUCCESS;
  }
  // Called before completion for every power request, whether handled or passed through with its
  // incoming status.
  PoStartNextPowerIrp(irp);
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS VhubChildInternalControl(VhubChild* child, PIRP irp) {
  if (!VhubChildPresent(child))
    return VhubCompleteRequest(irp, STATUS_DEVICE_NOT_CONNECTED, 0);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PVOID argument = stack->Parameters.Others.Argument1;
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
      if (!argument)
        return VhubCompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
      // TRUE means the request was answered from the descriptor table and is no longer ours;
      // otherwise it is queued below.
      if (VhubAnswerFromTable(child, irp))
        return STATUS_SUCCESS;
      break;
    case IOCTL_INTERNAL_USB_RESET_PORT:
    // Port reset and cycle go to the queue like unanswered URBs.
    case IOCTL_INTERNAL_USB_CYCLE_PORT:
      break;
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS:
      if (!argument)
        return VhubCompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
      *static_cast<PULONG>(argument) = USBD_PORT_ENABLED | USBD_PORT_CONNECTED;
      return VhubCompleteRequest(irp, STATUS_SUCCESS, 0);
    case IOCTL_VHUB_INTERNAL_NOTHING:
      return VhubCompleteRequest(irp, STATUS_SUCCESS, 0);
    case IOCTL_INTERNAL_USB_GET_TOPOLOGY_ADDRESS: {
      if (!argument)
        return VhubCompleteRequest(irp, STATUS_INVALID_PARAMETER, 0);
      auto* address = static_cast<PUSB_TOPOLOGY_ADDRESS>(argument);
      RtlZeroMemory(address, sizeof(*address));
      // The root hub port number is the device number, cut to 16 bits.
      address->RootHubPortNumber = static_cast<USHORT>(child->DeviceNumber);
      return VhubCompleteRequest(irp, STATUS_SUCCESS, sizeof(*address));
    }
    case IOCTL_VHUB_INTERNAL_REFUSED:
      return VhubCompleteRequest(
          irp, argument ? STATUS_INVALID_DEVICE_REQUEST : STATUS_INVALID_PARAMETER, 0);
    default:
      return VhubCompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
  // A status other than STATUS_PENDING from the queue means it was not queued, so it is finished
  // here with that status.
  NTSTATUS status = VhubQueueRequest(child, irp, FALSE);
  if (status != STATUS_PENDING)
    VhubFinishRequest(child, irp, status, 0);
  return STATUS_PENDING;  // marked pending by the queue
}
