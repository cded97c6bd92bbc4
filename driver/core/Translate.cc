// Requests of a child for the serving program: answers from the plug-in's descriptor table, the
// encoding of each request into a request header at FETCH, and the decoding of each answer at
// COMPLETE, including the configuration and interface selections.
#include "core/Vhub.h"

namespace {

constexpr NTSTATUS kPipeAborted = static_cast<NTSTATUS>(0xC0010000u);
// Size of the isochronous head: four ULONGs. Encoding writes start frame, transfer flags, zero and
// packet count; decoding reads start frame from [0], error count from [2] and packet count from
// [3].
constexpr ULONG kIsochHead = 16;
// Size of one packet entry in the isochronous table: three ULONGs, holding offset, length and
// status.
constexpr ULONG kIsochEntry = 12;
// Length of a standard USB device descriptor. A GET of the device descriptor must be answered with
// exactly this many bytes or exactly the transfer length.
constexpr ULONG kDeviceDescriptorSize = 18;

// Only internal submit-URB requests carry a request block in Argument1. Port reset and cycle
// requests get null here, and every caller treats null as "not a URB".
PURB UrbOf(PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB) {
    return nullptr;
  }
  return static_cast<PURB>(stack->Parameters.Others.Argument1);
}

// The transfer fields that most request blocks share, wherever each keeps them.
struct Transfer {
  // Points into the URB itself, so decoders write the transferred byte count back in place.
  PULONG Length;
  PVOID Buffer;
  PMDL Mdl;
  // Direction comes from the transfer flags for control, class and vendor blocks. For bulk and
  // isochronous blocks it is bit 0x80 of the endpoint address packed into the pipe handle. The
  // block kinds that only read are fixed to IN.
  BOOLEAN In;
};

// The virtual buffer wins over the MDL. The result is null when neither is set or when the MDL
// cannot be mapped into system space.
PUCHAR BufferOf(const Transfer& t) {
  if (t.Buffer)
    return static_cast<PUCHAR>(t.Buffer);
  if (t.Mdl)
    return static_cast<PUCHAR>(MmGetSystemAddressForMdlSafe(t.Mdl, NormalPagePriority));
  return nullptr;
}

// Pipe handles made by FillInterface pack the endpoint address into the low byte, the pipe type
// into the next byte and the interval above that. For example, 0x0A0281 gives address 0x81 and
// type 2.
ULONG PipeAddress(USBD_PIPE_HANDLE pipe) {
  return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(pipe) & 0xFF);
}
ULONG PipeType(USBD_PIPE_HANDLE pipe) {
  return static_cast<ULONG>((reinterpret_cast<ULONG_PTR>(pipe) >> 8) & 0xFF);
}

// The recipient of class, vendor and feature requests; kNone for any other function.
VhubRecipient RecipientOf(USHORT function) {
  switch (function) {
    case URB_FUNCTION_CLASS_DEVICE:
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE:
      return VhubRecipient::kDevice;
    case URB_FUNCTION_CLASS_INTERFACE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_SET_FEATURE_TO_INTERFACE:
    case URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE:
      return VhubRecipient::kInterface;
    case URB_FUNCTION_CLASS_ENDPOINT:
    case URB_FUNCTION_VENDOR_ENDPOINT:
    case URB_FUNCTION_SET_FEATURE_TO_ENDPOINT:
    case URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT:
      return VhubRecipient::kEndpoint;
    case URB_FUNCTION_CLASS_OTHER:
    case URB_FUNCTION_VENDOR_OTHER:
    case URB_FUNCTION_SET_FEATURE_TO_OTHER:
    case URB_FUNCTION_CLEAR_FEATURE_TO_OTHER:
      return VhubRecipient::kOther;
    default:
      return VhubRecipient::kNone;
  }
}

BOOLEAN IsClass(USHORT f) {
  return f == URB_FUNCTION_CLASS_DEVICE || f == URB_FUNCTION_CLASS_INTERFACE ||
         f == URB_FUNCTION_CLASS_ENDPOINT || f == URB_FUNCTION_CLASS_OTHER;
}
BOOLEAN IsVendor(USHORT f) {
  return f == URB_FUNCTION_VENDOR_DEVICE || f == URB_FUNCTION_VENDOR_INTERFACE ||
         f == URB_FUNCTION_VENDOR_ENDPOINT || f == URB_FUNCTION_VENDOR_OTHER;
}
// Descriptor requests: the recipient sub-kind (device, interface or endpoint), kNone otherwise;
// *get tells GET from SET.
VhubDescriptorKind DescriptorRecipient(USHORT f, BOOLEAN* get) {
  *get = TRUE;
  // *get is set to TRUE before the switch, so non-descriptor functions leave it TRUE.
  switch (f) {
    case URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE:
      *get = FALSE;
      return VhubDescriptorKind::kDevice;
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
      return VhubDescriptorKind::kDevice;
    case URB_FUNCTION_SET_DESCRIPTOR_TO_INTERFACE:
      *get = FALSE;
      return VhubDescriptorKind::kInterface;
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE:
      return VhubDescriptorKind::kInterface;
    case URB_FUNCTION_SET_DESCRIPTOR_TO_ENDPOINT:
      *get = FALSE;
      return VhubDescriptorKind::kEndpoint;
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_ENDPOINT:
      return VhubDescriptorKind::kEndpoint;
    default:
      return VhubDescriptorKind::kNone;
  }
}
VhubRecipient StatusRecipient(USHORT f) {
  switch (f) {
    case URB_FUNCTION_GET_STATUS_FROM_DEVICE:
      return VhubRecipient::kDevice;
    case URB_FUNCTION_GET_STATUS_FROM_INTERFACE:
      return VhubRecipient::kInterface;
    case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT:
      return VhubRecipient::kEndpoint;
    case URB_FUNCTION_GET_STATUS_FROM_OTHER:
      return VhubRecipient::kOther;
    default:
      return VhubRecipient::kNone;
  }
}

// The transfer of a request block that moves data; false for one that moves none.
BOOLEAN TransferOf(PURB urb, Transfer* t) {
  // Picks the URB union member that matches the function; *t is untouched when the result is
  // false. Each member stores the same four transfer fields at different places.
  USHORT f = urb->UrbHeader.Function;
  BOOLEAN get;
  if (f == URB_FUNCTION_CONTROL_TRANSFER) {
    auto& r = urb->UrbControlTransfer;
    *t = {&r.TransferBufferLength, r.TransferBuffer, r.TransferBufferMDL,
          (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0};
  } else if (f == URB_FUNCTION_CONTROL_TRANSFER_EX) {
    auto& r = urb->UrbControlTransferEx;
    *t = {&r.TransferBufferLength, r.TransferBuffer, r.TransferBufferMDL,
          (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0};
  } else if (f == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
    // The direction is read from the endpoint address in the handle, so a handle not built by
    // FillInterface can give the wrong direction.
    auto& r = urb->UrbBulkOrInterruptTransfer;
    *t = {&r.TransferBufferLength, r.TransferBuffer, r.TransferBufferMDL,
          (PipeAddress(r.PipeHandle) & 0x80) != 0};
  } else if (f == URB_FUNCTION_ISOCH_TRANSFER) {
    auto& r = urb->UrbIsochronousTransfer;
    *t = {&r.TransferBufferLength, r.TransferBuffer, r.TransferBufferMDL,
          (PipeAddress(r.PipeHandle) & 0x80) != 0};
  } else if (IsClass(f) || IsVendor(f)) {
    auto& r = urb->UrbControlVendorClassRequest;
    *t = {&r.TransferBufferLength, r.TransferBuffer, r.TransferBufferMDL,
          (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0};
  } else if (DescriptorRecipient(f, &get) != VhubDescriptorKind::kNone) {
    // SET descriptor functions send data (OUT); GET descriptor functions read it (IN).
    auto& r = urb->UrbControlDescriptorRequest;
    *t = {&r.TransferBufferLength, r.TransferBuffer, r.TransferBufferMDL, get};
  } else if (f == URB_FUNCTION_GET_MS_FEATURE_DESCRIPTOR) {
    auto& r = urb->UrbOSFeatureDescriptorRequest;
    *t = {&r.TransferBufferLength, r.TransferBuffer, r.TransferBufferMDL, TRUE};
  } else if (StatusRecipient(f) != VhubRecipient::kNone) {
    auto& r = urb->UrbControlGetStatusRequest;
    *t = {&r.TransferBufferLength, r.TransferBuffer, r.TransferBufferMDL, TRUE};
  } else if (f == URB_FUNCTION_GET_CONFIGURATION) {
    auto& r = urb->UrbControlGetConfigurationRequest;
    *t = {&r.TransferBufferLength, r.TransferBuffer, r.TransferBufferMDL, TRUE};
  } else if (f == URB_FUNCTION_GET_INTERFACE) {
    auto& r = urb->UrbControlGetInterfaceRequest;
    *t = {&r.TransferBufferLength, r.TransferBuffer, r.TransferBufferMDL, TRUE};
  } else {
    // Selections, pipe requests, frame number and feature requests move no transfer data.
    return FALSE;
  }
  return TRUE;
}

// Packets of an isochronous request block, bounded by the block's own length.
BOOLEAN IsochPacketsFit(PURB urb) {
  // Computed in 64 bits so a large NumberOfPackets cannot wrap. The packet array must end within
  // the length the block's own header declares.
  ULONGLONG n = urb->UrbIsochronousTransfer.NumberOfPackets;
  ULONGLONG fixed = __builtin_offsetof(struct _URB_ISOCH_TRANSFER, IsoPacket);
  return fixed + n * sizeof(USBD_ISO_PACKET_DESCRIPTOR) <= urb->UrbHeader.Length;
}

// Each request kind is a pair: a category and a sub-kind number within it.
void SetHeader(VhubRequestHeader* h, VhubRequestCategory category, ULONG subKind) {
  h->Category = static_cast<ULONG>(category);
  h->SubKind = subKind;
}
// The category comes from the enum type of the kind, so one enum always maps to one category.
template <typename Kind>
void SetHeader(VhubRequestHeader* h, Kind kind) {
  SetHeader(h, kVhubCategoryOf<Kind>, static_cast<ULONG>(kind));
}
// Status queries are numbered by their recipient.
void SetStatusHeader(VhubRequestHeader* h, VhubRecipient recipient) {
  SetHeader(h, VhubRequestCategory::kQuery, static_cast<ULONG>(recipient));
}

BOOLEAN InCategory(const VhubRequestHeader* h, VhubRequestCategory category) {
  return h->Category == static_cast<ULONG>(category);
}
// Decoding uses this to reject an answer whose header does not name the same kind that was
// fetched.
template <typename Kind>
BOOLEAN HeaderIs(const VhubRequestHeader* h, Kind kind) {
  return InCategory(h, kVhubCategoryOf<Kind>) && h->SubKind == static_cast<ULONG>(kind);
}

// The setup packet bytes sit at a fixed offset inside the header; control transfers copy them
// there.
PUCHAR SetupPacketOf(VhubRequestHeader* h) {
  return reinterpret_cast<PUCHAR>(h) + kVhubSetupPacketOffset;
}
// FETCH starts from the serving program's own copy of the header. Without this clear, the byte at
// this offset would still hold whatever that buffer held for bulk and isochronous requests.
void ClearPipeTransferByte(VhubRequestHeader* h) {
  reinterpret_cast<PUCHAR>(h)[kVhubPipeTransferByte] = 0;
}

// A configuration descriptor whose descriptors all lie inside wTotalLength, with the sizes the
// parsing below reads.
BOOLEAN ValidConfiguration(PUSB_CONFIGURATION_DESCRIPTOR c) {
  // Walks the descriptor chain by bLength within wTotalLength. Example: with total 25 and
  // descriptors of length 9, 9 and 7, the walk visits offsets 0, 9 and 18 and ends exactly at 25;
  // an endpoint length of 8 fails at offset 18.
  ULONG total = c->wTotalLength;
  if (c->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
      total < sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
    return FALSE;
  }
  auto* bytes = reinterpret_cast<const UCHAR*>(c);
  ULONG offset = 0;
  while (offset < total) {
    // Fewer than two bytes left cannot hold both the length and the type.
    if (total - offset < 2)
      return FALSE;
    ULONG length = bytes[offset];
    UCHAR type = bytes[offset + 1];
    // A length below 2 is rejected; a zero length would never advance the offset and the loop
    // would not end.
    if (length < 2 || length > total - offset)
      return FALSE;
    // Interface and endpoint descriptors must be at least their structure size, because
    // FillInterface reads their fields.
    if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length < sizeof(USB_INTERFACE_DESCRIPTOR)) {
      return FALSE;
    }
    if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length < sizeof(USB_ENDPOINT_DESCRIPTOR)) {
      return FALSE;
    }
    offset += length;
  }
  return TRUE;
}

// Fills an interface information block and its pipes from a validated configuration.
NTSTATUS FillInterface(PUSBD_INTERFACE_INFORMATION info,
                       PUSB_INTERFACE_DESCRIPTOR descriptor,
                       PUSB_CONFIGURATION_DESCRIPTOR configuration,
                       const UCHAR* end) {
  // The NumberOfPipes the caller wrote must equal bNumEndpoints. The pipe array, sized in 64 bits,
  // must end by `end`, the end of the URB.
  ULONG pipes = descriptor->bNumEndpoints;
  if (info->NumberOfPipes != pipes)
    return STATUS_INVALID_PARAMETER;
  if (reinterpret_cast<const UCHAR*>(&info->Pipes[0]) + ULONGLONG(pipes) * sizeof(info->Pipes[0]) >
      end) {
    return STATUS_INVALID_PARAMETER;
  }
  info->InterfaceHandle = reinterpret_cast<USBD_INTERFACE_HANDLE>(ULONG_PTR(1));
  info->Class = descriptor->bInterfaceClass;
  info->SubClass = descriptor->bInterfaceSubClass;
  info->Protocol = descriptor->bInterfaceProtocol;
  info->Reserved = 0;
  // Endpoint search starts just past the interface descriptor. Each hit moves `next` past that
  // endpoint, so pipe i gets the i-th endpoint descriptor that follows.
  PUCHAR next = reinterpret_cast<PUCHAR>(descriptor) + descriptor->bLength;
  for (ULONG i = 0; i < pipes; ++i) {
    auto* endpoint = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(USBD_ParseDescriptors(
        configuration, configuration->wTotalLength, next, USB_ENDPOINT_DESCRIPTOR_TYPE));
    if (!endpoint)
      return STATUS_INVALID_PARAMETER;
    PUSBD_PIPE_INFORMATION pipe = &info->Pipes[i];
    // The low two bits of bmAttributes are the transfer type (0 control, 1 isochronous, 2 bulk, 3
    // interrupt), which matches the USBD_PIPE_TYPE numbering used in the cast below.
    ULONG type = endpoint->bmAttributes & 3;
    USHORT packet = endpoint->wMaxPacketSize;
    // For isochronous endpoints, bits 0 to 10 hold the packet size and bits 11 to 12 hold the
    // extra transactions. For example, 0x1400 gives 1024 * (2 + 1) = 3072.
    pipe->MaximumPacketSize =
        type == UsbdPipeTypeIsochronous
            ? static_cast<USHORT>((packet & 0x7FF) * (((packet >> 11) & 3) + 1))
            : packet;
    pipe->EndpointAddress = endpoint->bEndpointAddress;
    pipe->Interval = endpoint->bInterval;
    pipe->PipeType = static_cast<USBD_PIPE_TYPE>(type);
    // Packs interval, type and address so that PipeAddress and PipeType can recover them. For
    // example, interval 10, type 2 and address 0x81 give 0x0A0281.
    pipe->PipeHandle = reinterpret_cast<USBD_PIPE_HANDLE>(
        ULONG_PTR(((ULONG(endpoint->bInterval) * 256 + type) * 256) + endpoint->bEndpointAddress));
    next = reinterpret_cast<PUCHAR>(endpoint) + endpoint->bLength;
  }
  return STATUS_SUCCESS;
}

// Runs at COMPLETE, once the serving program has accepted the selection. It fills the URB's
// interface blocks and keeps a copy of the configuration for later interface selections.
NTSTATUS SelectConfiguration(VhubChild* child, PURB urb) {
  auto& select = urb->UrbSelectConfiguration;
  PUSB_CONFIGURATION_DESCRIPTOR configuration = select.ConfigurationDescriptor;
  KIRQL irql;
  if (!configuration) {
    // The swap happens under the queue lock because SelectInterface parses child->Configuration
    // under that lock. The old copy is freed only after the lock is released.
    KeAcquireSpinLock(&child->QueueLock, &irql);
    PUCHAR old = child->Configuration;
    child->Configuration = nullptr;
    KeReleaseSpinLock(&child->QueueLock, irql);
    if (old)
      ExFreePoolWithTag(old, kVhubTagData);
    return STATUS_SUCCESS;
  }
  if (!ValidConfiguration(configuration))
    return STATUS_INVALID_PARAMETER;
  // The configuration handle handed back is the bConfigurationValue itself.
  select.ConfigurationHandle =
      reinterpret_cast<USBD_CONFIGURATION_HANDLE>(ULONG_PTR(configuration->bConfigurationValue));
  // The URB's declared length bounds every interface block and pipe array written below.
  const UCHAR* end = reinterpret_cast<const UCHAR*>(urb) + urb->UrbHeader.Length;
  auto* info = &select.Interface;
  // When the fixed part of the next interface block would pass the end of the URB, the loop stops
  // without error, and the blocks already filled stand.
  for (ULONG i = 0; i < configuration->bNumInterfaces; ++i) {
    if (reinterpret_cast<const UCHAR*>(info) +
            __builtin_offsetof(USBD_INTERFACE_INFORMATION, Pipes) >
        end) {
      break;
    }
    // Finds the interface by the number and alternate setting the caller wrote into the block; the
    // -1 values ignore class, subclass and protocol.
    PUSB_INTERFACE_DESCRIPTOR descriptor = USBD_ParseConfigurationDescriptorEx(
        configuration, configuration, info->InterfaceNumber, info->AlternateSetting, -1, -1, -1);
    if (!descriptor)
      return STATUS_INVALID_PARAMETER;
    NTSTATUS status = FillInterface(info, descriptor, configuration, end);
    if (!NT_SUCCESS(status))
      return status;
    // Each block's Length moves the walk to the next block, so it must cover at least the fixed
    // part.
    if (info->Length < __builtin_offsetof(USBD_INTERFACE_INFORMATION, Pipes)) {
      return STATUS_INVALID_PARAMETER;
    }
    info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<PUCHAR>(info) +
                                                         info->Length);
  }
  // The whole wTotalLength is copied, so SelectInterface can parse it after the caller's
  // descriptor is gone.
  ULONG total = configuration->wTotalLength;
  auto* copy = static_cast<PUCHAR>(VhubAllocate(FALSE, total, kVhubTagData));
  if (!copy)
    return STATUS_NO_MEMORY;
  RtlCopyMemory(copy, configuration, total);
  KeAcquireSpinLock(&child->QueueLock, &irql);
  PUCHAR old = child->Configuration;
  child->Configuration = copy;
  KeReleaseSpinLock(&child->QueueLock, irql);
  if (old)
    ExFreePoolWithTag(old, kVhubTagData);
  return STATUS_SUCCESS;
}

// Checks only that the fixed part of the interface block fits in the URB before reading it;
// FillInterface checks the pipes.
NTSTATUS SelectInterface(VhubChild* child, PURB urb) {
  auto& select = urb->UrbSelectInterface;
  const UCHAR* end = reinterpret_cast<const UCHAR*>(urb) + urb->UrbHeader.Length;
  if (reinterpret_cast<const UCHAR*>(&select.Interface) +
          __builtin_offsetof(USBD_INTERFACE_INFORMATION, Pipes) >
      end) {
    return STATUS_INVALID_PARAMETER;
  }
  KIRQL irql;
  // The lock is held for the whole parse, so a concurrent SelectConfiguration cannot free the
  // configuration while it is being read.
  KeAcquireSpinLock(&child->QueueLock, &irql);
  NTSTATUS status;
  auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(child->Configuration);
  if (!configuration) {
    // No configuration has been selected yet, or it was removed by a selection with a null
    // descriptor.
    status = STATUS_DEVICE_NOT_READY;
  } else {
    PUSB_INTERFACE_DESCRIPTOR descriptor = USBD_ParseConfigurationDescriptorEx(
        configuration, configuration, select.Interface.InterfaceNumber,
        select.Interface.AlternateSetting, -1, -1, -1);
    status = descriptor ? FillInterface(&select.Interface, descriptor, configuration, end)
                        : STATUS_NOT_FOUND;
  }
  KeReleaseSpinLock(&child->QueueLock, irql);
  return status;
}

// Match callback for VhubFailRequests; it compares raw handle values. Non-transfer functions never
// match, so an abort fails only transfers on that pipe.
BOOLEAN SamePipe(PIRP irp, ULONG_PTR pipe) {
  PURB urb = UrbOf(irp);
  if (!urb)
    return FALSE;
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_CONTROL_TRANSFER:
      return reinterpret_cast<ULONG_PTR>(urb->UrbControlTransfer.PipeHandle) == pipe;
    case URB_FUNCTION_CONTROL_TRANSFER_EX:
      return reinterpret_cast<ULONG_PTR>(urb->UrbControlTransferEx.PipeHandle) == pipe;
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
      return reinterpret_cast<ULONG_PTR>(urb->UrbBulkOrInterruptTransfer.PipeHandle) == pipe;
    case URB_FUNCTION_ISOCH_TRANSFER:
      return reinterpret_cast<ULONG_PTR>(urb->UrbIsochronousTransfer.PipeHandle) == pipe;
    default:
      return FALSE;
  }
}

// Descriptor answers: as much of the data as the transfer holds.
NTSTATUS CopyAnswer(const Transfer& t, const UCHAR* data, ULONG readable, ULONG_PTR* bytes) {
  // Copies min(transfer length, readable). For example, a 255-byte buffer answered with 18
  // readable bytes gets 18, and Length becomes 18. With n zero, no buffer is needed and Length
  // becomes 0.
  ULONG n = *t.Length < readable ? *t.Length : readable;
  PUCHAR buffer = BufferOf(t);
  if (n && !buffer)
    return STATUS_INVALID_PARAMETER;
  if (n)
    RtlCopyMemory(buffer, data, n);
  *t.Length = n;
  *bytes = n;
  return STATUS_SUCCESS;
}

// Control, bulk, interrupt, class and vendor answers.
NTSTATUS DecodeTransfer(const Transfer& t,
                        const VhubRequestHeader* h,
                        const UCHAR* data,
                        ULONG size,
                        ULONG_PTR* bytes) {
  // A zero-length transfer succeeds without touching Length or *bytes.
  ULONG length = *t.Length;
  if (length == 0)
    return STATUS_SUCCESS;
  if (t.In) {
    // An IN answer larger than the buffer is refused, not cut short. Before this, VhubDecodeAnswer
    // has rejected any answer that fits but was not fully captured, so the copy reads only
    // captured bytes.
    if (size > length)
      return STATUS_BUFFER_TOO_SMALL;
    PUCHAR buffer = BufferOf(t);
    if (size && !buffer)
      return STATUS_INVALID_PARAMETER;
    if (size)
      RtlCopyMemory(buffer, data, size);
    *t.Length = size;
  } else {
    // What the device accepted, never more than was sent.
    *t.Length = h->DataLength < length ? h->DataLength : length;
  }
  *bytes = *t.Length;
  return STATUS_SUCCESS;
}

NTSTATUS DecodeIsoch(PURB urb,
                     const VhubRequestHeader* h,
                     const UCHAR* data,
                     ULONG size,
                     ULONG_PTR* bytes) {
  // The answer is the 16-byte head, n 12-byte entries, then for IN the packets' bytes back to
  // back.
  auto& r = urb->UrbIsochronousTransfer;
  ULONG length = r.TransferBufferLength;
  if (length == 0)
    return STATUS_SUCCESS;
  ULONG n = r.NumberOfPackets;
  ULONGLONG table = kIsochHead + ULONGLONG(n) * kIsochEntry;
  if (size < table)
    return STATUS_BUFFER_TOO_SMALL;
  ULONG head[4];
  RtlCopyMemory(head, data, sizeof(head));
  // The packet count and each entry's offset must echo the request's own table, so an answer for
  // another packet layout is refused.
  if (head[3] != n)
    return STATUS_INVALID_PARAMETER;
  for (ULONG i = 0; i < n; ++i) {
    ULONG offset;
    RtlCopyMemory(&offset, data + kIsochHead + i * kIsochEntry, sizeof(offset));
    if (offset != r.IsoPacket[i].Offset)
      return STATUS_INVALID_PARAMETER;
  }
  Transfer t;
  TransferOf(urb, &t);
  ULONG total = 0;
  if (t.In) {
    // Payload is what follows the table; it may not exceed the transfer buffer.
    ULONGLONG payload = size - table;
    if (payload > length)
      return STATUS_BUFFER_TOO_SMALL;
    PUCHAR buffer = BufferOf(t);
    if (!buffer)
      return STATUS_INVALID_PARAMETER;
    r.StartFrame = head[0];
    r.ErrorCount = head[2];
    ULONGLONG position = 0;  // the packets' bytes follow one another after the table
    for (ULONG i = 0; i < n; ++i) {
      ULONG entry[3];
      RtlCopyMemory(entry, data + kIsochHead + i * kIsochEntry, sizeof(entry));
      ULONGLONG offset = entry[0];
      ULONGLONG packet = entry[1];
      // A packet is copied only if it fits both the buffer at its offset and what remains of the
      // payload; otherwise its length is 0. Position still advances by the declared length. For
      // example, with a 300-byte payload and entries (0,200) and (200,150), the second entry ends
      // at 350, so it gets length 0 and the total is 200.
      if (offset + packet <= length && position + packet <= payload) {
        RtlCopyMemory(buffer + offset, data + table + position, static_cast<SIZE_T>(packet));
        r.IsoPacket[i].Length = entry[1];
        total += entry[1];
      } else {
        r.IsoPacket[i].Length = 0;
      }
      position += packet;
      // Any nonzero packet status becomes kVhubUsbdError; zero stays success.
      r.IsoPacket[i].Status = entry[2] ? kVhubUsbdError : 0;
    }
  } else {
    for (ULONG i = 0; i < n; ++i) {
      ULONG entry[3];
      RtlCopyMemory(entry, data + kIsochHead + i * kIsochEntry, sizeof(entry));
      // OUT packet lengths are the program's count, clamped to the room left from the packet's
      // offset to the end of the buffer.
      ULONG room = r.IsoPacket[i].Offset < length ? length - r.IsoPacket[i].Offset : 0;
      r.IsoPacket[i].Length = entry[1] < room ? entry[1] : room;
      r.IsoPacket[i].Status = entry[2] ? kVhubUsbdError : 0;
    }
    // The OUT total is what the program reports beyond the table, clamped to the transfer length.
    ULONGLONG sent = h->DataLength > table ? h->DataLength - table : 0;
    total = static_cast<ULONG>(sent < length ? sent : length);
  }
  r.TransferBufferLength = total;
  *bytes = total;
  return STATUS_SUCCESS;
}

}  // namespace

// Answers GET descriptor from device or interface, and class-interface IN requests, from the
// plug-in's table without the serving program. A TRUE result means the request is already
// completed here.
BOOLEAN VhubAnswerFromTable(VhubChild* child, PIRP irp) {
  VhubDescriptorIndex* index = child->Descriptors;
  PURB urb = UrbOf(irp);
  if (!index || !urb)
    return FALSE;
  USHORT f = urb->UrbHeader.Function;
  UCHAR type;
  UCHAR request;
  USHORT value;
  USHORT windex;
  Transfer t;
  if (f == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE ||
      f == URB_FUNCTION_GET_DESCRIPTOR_FROM_INTERFACE) {
    auto& r = urb->UrbControlDescriptorRequest;
    // Rebuilds the setup packet's bmRequestType and bRequest: 0x80 or 0x81 with 6 (GET_DESCRIPTOR)
    // for standard requests, and 0xA1 for class-interface IN.
    type = f == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE ? 0x80 : 0x81;
    request = 6;
    // wValue carries the descriptor type in the high byte and the index in the low byte; for
    // example, type 3 with index 2 gives 0x0302.
    value = static_cast<USHORT>(r.DescriptorType * 256 + r.Index);
    windex = r.LanguageId;
  } else if (f == URB_FUNCTION_CLASS_INTERFACE &&
             (urb->UrbControlVendorClassRequest.TransferFlags & USBD_TRANSFER_DIRECTION_IN)) {
    auto& r = urb->UrbControlVendorClassRequest;
    type = 0xA1;
    request = r.Request;
    value = r.Value;
    windex = r.Index;
  } else {
    return FALSE;
  }
  TransferOf(urb, &t);
  // A zero-length transfer is never answered from the table.
  if (*t.Length == 0)
    return FALSE;
  for (ULONG i = 0; i < index->Count; ++i) {
    const UCHAR* s = index->Entries[i].Setup;
    // Only the first six setup bytes are compared, little-endian. wLength is not, so one entry
    // answers any requested length.
    if (s[0] != type || s[1] != request || (s[2] | (s[3] << 8)) != value ||
        (s[4] | (s[5] << 8)) != windex) {
      continue;
    }
    PUCHAR buffer = BufferOf(t);
    if (!buffer)
      return FALSE;
    // Copies the smaller of the entry and the transfer, and Length reports that count.
    ULONG n = index->Entries[i].Length < *t.Length ? index->Entries[i].Length : *t.Length;
    RtlCopyMemory(buffer, index->Entries[i].Data, n);
    *t.Length = n;
    urb->UrbHeader.Status = 0;
    VhubCompleteRequest(irp, STATUS_SUCCESS, 0);
    return TRUE;
  }
  return FALSE;
}

namespace {

// Where the encoding of one request writes: the header, the caller's room for data after it
// (in Mode), the FETCH outcome and byte count.
struct Fetch {
  // The header is a kernel copy that FETCH writes back to user mode afterwards.
  VhubRequestHeader* Header;
  // Data and Room describe the caller's user buffer after the header. Writes to it go through
  // KpCopyToUser in Mode.
  PUCHAR Data;
  ULONG Room;
  KPROCESSOR_MODE Mode;
  ULONG* Outcome;
  ULONG* Bytes;

  // On this outcome, FETCH finishes the request with the status and fails itself with the same
  // status.
  NTSTATUS Fail(NTSTATUS status) {
    *Outcome = kVhubFetchError;
    return status;
  }
  // On this outcome, the request succeeds without reaching the serving program, and FETCH itself
  // returns unsuccessful.
  NTSTATUS Finished() {
    *Outcome = kVhubFetchFinished;
    return STATUS_SUCCESS;
  }
  // The caller's buffer is too small, or faulted: it fetches again.
  NTSTATUS Again(NTSTATUS status) {
    *Outcome = kVhubFetchOverflow;
    return status;
  }
};

// The data of the requests that move some: OUT bytes follow the header, IN says how many.
NTSTATUS EncodeData(Fetch& out, const Transfer& t) {
  // DataLength is always set to the transfer length: the bytes sent for OUT, the bytes wanted for
  // IN. *Bytes counts only OUT data actually copied.
  ULONG length = *t.Length;
  out.Header->DataLength = length;
  if (t.In || length == 0)
    return STATUS_SUCCESS;
  PUCHAR buffer = BufferOf(t);
  if (!buffer)
    return out.Fail(STATUS_INVALID_PARAMETER);
  // An OUT payload larger than the caller's room sends the request back to the queue, so the
  // program can fetch again with a buffer sized from DataLength.
  if (length > out.Room)
    return out.Again(STATUS_BUFFER_OVERFLOW);
  NTSTATUS status = KpCopyToUser(out.Data, buffer, length, out.Mode);
  if (!NT_SUCCESS(status))
    return out.Again(status);
  *out.Bytes = length;
  return STATUS_SUCCESS;
}

// P1 tells a configuration selection from an interface selection. For configurations, P3 has no
// interface to name, and P4 is all ones when the configuration is removed.
NTSTATUS EncodeSelection(Fetch& out, PURB urb) {
  VhubRequestHeader* h = out.Header;
  SetHeader(h, VhubDescriptorKind::kSelection);
  if (urb->UrbHeader.Function == URB_FUNCTION_SELECT_CONFIGURATION) {
    h->P1 = static_cast<ULONG>(VhubSelection::kConfiguration);
    h->P3 = 0xFFFFFFFF;
    PUSB_CONFIGURATION_DESCRIPTOR c = urb->UrbSelectConfiguration.ConfigurationDescriptor;
    h->P4 = c ? c->bConfigurationValue : 0xFFFFFFFF;  // none: the configuration is removed
  } else {
    h->P1 = static_cast<ULONG>(VhubSelection::kInterface);
    h->P3 = urb->UrbSelectInterface.Interface.InterfaceNumber;
    h->P4 = urb->UrbSelectInterface.Interface.AlternateSetting;
  }
  return STATUS_SUCCESS;
}

NTSTATUS EncodeDescriptor(Fetch& out,
                          PURB urb,
                          const Transfer& t,
                          VhubDescriptorKind recipient,
                          BOOLEAN get) {
  // A SET with nothing to send finishes at once; a zero-length GET still goes to the program.
  if (!get && *t.Length == 0)
    return out.Finished();
  auto& r = urb->UrbControlDescriptorRequest;
  VhubRequestHeader* h = out.Header;
  SetHeader(h, recipient);
  h->P1 = r.DescriptorType;
  // Decoding requires the answer to echo P1 to P4 exactly.
  h->P2 = get ? 1 : 0;
  h->P3 = r.Index;
  h->P4 = r.LanguageId;
  return EncodeData(out, t);
}

NTSTATUS EncodeMsFeatureDescriptor(Fetch& out, PURB urb, const Transfer& t) {
  if (*t.Length == 0)
    return out.Finished();
  auto& r = urb->UrbOSFeatureDescriptorRequest;
  VhubRequestHeader* h = out.Header;
  SetHeader(h, VhubDescriptorKind::kMsFeature);
  h->P1 = 0;
  h->P2 = 1;
  // Recipient in the high byte and interface number in the low byte; for example, recipient 1 and
  // interface 2 give 258.
  h->P3 = ULONG(r.Recipient) * 256 + r.InterfaceNumber;
  h->P4 = r.MS_FeatureDescriptorIndex;
  return EncodeData(out, t);
}

NTSTATUS EncodeClassOrVendor(Fetch& out, PURB urb, const Transfer& t) {
  // Zero-length class and vendor requests succeed here without reaching the serving program.
  if (*t.Length == 0)
    return out.Finished();
  USHORT f = urb->UrbHeader.Function;
  auto& r = urb->UrbControlVendorClassRequest;
  VhubRequestHeader* h = out.Header;
  SetHeader(h, IsClass(f) ? VhubClassOrVendorKind::kClass : VhubClassOrVendorKind::kVendor);
  h->P1 = static_cast<ULONG>(RecipientOf(f));
  h->P2 = t.In ? 1 : 0;
  h->P3 = r.Request;
  h->P4 = r.Index;
  h->P5 = r.Value;
  return EncodeData(out, t);
}

NTSTATUS EncodeControlTransfer(Fetch& out, PURB urb, const Transfer& t) {
  BOOLEAN ex = urb->UrbHeader.Function == URB_FUNCTION_CONTROL_TRANSFER_EX;
  USBD_PIPE_HANDLE pipe =
      ex ? urb->UrbControlTransferEx.PipeHandle : urb->UrbControlTransfer.PipeHandle;
  VhubRequestHeader* h = out.Header;
  SetHeader(h, VhubTransferKind::kControl);
  // A null pipe handle is encoded as endpoint address 0. Unlike class and vendor requests,
  // zero-length control transfers still reach the program.
  h->P1 = pipe ? PipeAddress(pipe) : 0;
  h->P2 = t.In ? 1 : 0;
  RtlCopyMemory(SetupPacketOf(h),
                ex ? urb->UrbControlTransferEx.SetupPacket : urb->UrbControlTransfer.SetupPacket,
                kVhubSetupPacketSize);
  // Only the EX form carries a timeout; the plain form sends 0.
  h->P5 = ex ? urb->UrbControlTransferEx.Timeout : 0;
  return EncodeData(out, t);
}

NTSTATUS EncodeBulkOrInterrupt(Fetch& out, PURB urb, const Transfer& t) {
  USBD_PIPE_HANDLE pipe = urb->UrbBulkOrInterruptTransfer.PipeHandle;
  ULONG type = PipeType(pipe);
  // The type byte of the handle must be bulk or interrupt.
  if (type != UsbdPipeTypeBulk && type != UsbdPipeTypeInterrupt)
    return out.Fail(STATUS_INVALID_PARAMETER);
  VhubRequestHeader* h = out.Header;
  SetHeader(h, VhubTransferKind::kBulkOrInterrupt);
  h->P1 = PipeAddress(pipe);
  h->P2 = t.In ? 1 : 0;
  ClearPipeTransferByte(h);
  return EncodeData(out, t);
}

// The packet table, then for OUT the transfer buffer; the whole must fit in either direction.
NTSTATUS EncodeIsoch(Fetch& out, PURB urb, const Transfer& t) {
  auto& r = urb->UrbIsochronousTransfer;
  // Pipe type and packet fit are checked before the zero-length shortcut, so a malformed block
  // fails even when it moves nothing.
  if (PipeType(r.PipeHandle) != UsbdPipeTypeIsochronous || !IsochPacketsFit(urb))
    return out.Fail(STATUS_INVALID_PARAMETER);
  if (r.TransferBufferLength == 0)
    return out.Finished();
  ULONG n = r.NumberOfPackets;
  VhubRequestHeader* h = out.Header;
  SetHeader(h, VhubTransferKind::kIsochronous);
  h->P1 = PipeAddress(r.PipeHandle);
  h->P2 = t.In ? 1 : 0;
  h->P3 = n;
  ClearPipeTransferByte(h);
  // For example, 8 packets and 1024 bytes give table 16 + 96 = 112 and whole 1136. DataLength is
  // 1136 in both directions, and an IN fetch writes only the 112 table bytes.
  ULONGLONG table = kIsochHead + ULONGLONG(n) * kIsochEntry;
  ULONGLONG whole = table + r.TransferBufferLength;
  // A size beyond 32 bits cannot be expressed in DataLength.
  if (whole > 0xFFFFFFFFull)
    return out.Fail(STATUS_INVALID_PARAMETER);
  h->DataLength = static_cast<ULONG>(whole);
  ULONGLONG sent = t.In ? table : whole;
  // The room must hold the whole size even for IN, where only the table is written.
  if (whole > out.Room)
    return out.Again(STATUS_BUFFER_OVERFLOW);
  PUCHAR buffer = BufferOf(t);
  if (!buffer)
    return out.Fail(STATUS_INVALID_PARAMETER);
  ULONG head[4] = {r.StartFrame, r.TransferFlags, 0, n};
  NTSTATUS status = KpCopyToUser(out.Data, head, sizeof(head), out.Mode);
  for (ULONG i = 0; NT_SUCCESS(status) && i < n; ++i) {
    ULONG entry[3] = {r.IsoPacket[i].Offset, r.IsoPacket[i].Length,
                      static_cast<ULONG>(r.IsoPacket[i].Status)};
    status = KpCopyToUser(out.Data + kIsochHead + i * kIsochEntry, entry, sizeof(entry), out.Mode);
  }
  if (NT_SUCCESS(status) && !t.In)
    status = KpCopyToUser(out.Data + table, buffer, r.TransferBufferLength, out.Mode);
  // A fault partway through the copy sends the request back to wait, as an overflow does.
  if (!NT_SUCCESS(status))
    return out.Again(status);
  *out.Bytes = static_cast<ULONG>(sent);
  return STATUS_SUCCESS;
}

NTSTATUS EncodePipeRequest(Fetch& out, PURB urb) {
  USBD_PIPE_HANDLE pipe = urb->UrbPipeRequest.PipeHandle;
  // A null handle has no endpoint to abort or reset.
  if (!pipe)
    return out.Fail(STATUS_INVALID_PARAMETER);
  SetHeader(out.Header, urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE
                            ? VhubPipeOrPortKind::kAbortPipe
                            : VhubPipeOrPortKind::kResetPipe);
  out.Header->P1 = PipeAddress(pipe);
  return STATUS_SUCCESS;
}

// Status, configuration, interface and frame number: IN requests of a fixed size.
NTSTATUS EncodeQuery(Fetch& out, PURB urb, const Transfer& t) {
  // DataLength is the fixed answer size: 2 for status, 1 for configuration or interface, 4 for the
  // frame number. The buffer must hold it or the request fails.
  USHORT f = urb->UrbHeader.Function;
  VhubRequestHeader* h = out.Header;
  VhubRecipient recipient = StatusRecipient(f);
  if (recipient != VhubRecipient::kNone) {
    if (*t.Length < 2)
      return out.Fail(STATUS_INVALID_PARAMETER);
    SetStatusHeader(h, recipient);
    h->P1 = urb->UrbControlGetStatusRequest.Index;
    h->DataLength = 2;
  } else if (f == URB_FUNCTION_GET_CONFIGURATION || f == URB_FUNCTION_GET_INTERFACE) {
    if (*t.Length < 1)
      return out.Fail(STATUS_INVALID_PARAMETER);
    SetHeader(h, f == URB_FUNCTION_GET_CONFIGURATION ? VhubQueryKind::kConfiguration
                                                     : VhubQueryKind::kInterface);
    h->P1 = f == URB_FUNCTION_GET_INTERFACE ? urb->UrbControlGetInterfaceRequest.Interface : 0;
    h->DataLength = 1;
  } else {
    // Only GET_CURRENT_FRAME_NUMBER reaches here from the dispatch; it has no transfer, so t is
    // not read.
    SetHeader(h, VhubQueryKind::kFrameNumber);
    h->P1 = 0;
    h->DataLength = 4;
  }
  return STATUS_SUCCESS;
}

NTSTATUS EncodeFeature(Fetch& out, PURB urb, VhubRecipient recipient) {
  USHORT f = urb->UrbHeader.Function;
  auto& r = urb->UrbControlFeatureRequest;
  BOOLEAN set = f == URB_FUNCTION_SET_FEATURE_TO_DEVICE ||
                f == URB_FUNCTION_SET_FEATURE_TO_INTERFACE ||
                f == URB_FUNCTION_SET_FEATURE_TO_ENDPOINT || f == URB_FUNCTION_SET_FEATURE_TO_OTHER;
  VhubRequestHeader* h = out.Header;
  SetHeader(h, set ? VhubFeatureKind::kSet : VhubFeatureKind::kClear);
  h->P1 = static_cast<ULONG>(recipient);
  // P2 is the index (interface or endpoint number, or zero for the device), and P3 is the feature
  // selector.
  h->P2 = r.Index;
  h->P3 = r.FeatureSelector;
  return STATUS_SUCCESS;
}

}  // namespace

// Clears the outcome, byte count and DataLength first, so requests without data report none. The
// order of tests matters: RecipientOf also matches class and vendor functions, so the feature
// branch must come after them.
NTSTATUS VhubEncodeRequest(VhubChild*,
                           PIRP irp,
                           VhubRequestHeader* h,
                           PUCHAR data,
                           ULONG room,
                           KPROCESSOR_MODE mode,
                           ULONG* outcome,
                           ULONG* bytes) {
  *outcome = kVhubFetchReady;
  *bytes = 0;
  h->DataLength = 0;
  Fetch out = {h, data, room, mode, outcome, bytes};
  ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  // Port reset and cycle carry no URB; the header kind alone describes them.
  if (code == IOCTL_INTERNAL_USB_RESET_PORT || code == IOCTL_INTERNAL_USB_CYCLE_PORT) {
    SetHeader(h, code == IOCTL_INTERNAL_USB_RESET_PORT ? VhubPipeOrPortKind::kResetPort
                                                       : VhubPipeOrPortKind::kCyclePort);
    return STATUS_SUCCESS;
  }
  PURB urb = UrbOf(irp);
  if (!urb)
    return out.Fail(STATUS_INVALID_DEVICE_REQUEST);
  USHORT f = urb->UrbHeader.Function;
  // t starts zeroed, so functions without a transfer keep a null Length. Only the encoders for
  // data-moving functions read it.
  Transfer t = {};
  TransferOf(urb, &t);
  BOOLEAN get;
  VhubDescriptorKind descriptor;
  VhubRecipient recipient;
  if (f == URB_FUNCTION_SELECT_CONFIGURATION || f == URB_FUNCTION_SELECT_INTERFACE)
    return EncodeSelection(out, urb);
  if ((descriptor = DescriptorRecipient(f, &get)) != VhubDescriptorKind::kNone)
    return EncodeDescriptor(out, urb, t, descriptor, get);
  if (f == URB_FUNCTION_GET_MS_FEATURE_DESCRIPTOR)
    return EncodeMsFeatureDescriptor(out, urb, t);
  if (IsClass(f) || IsVendor(f))
    return EncodeClassOrVendor(out, urb, t);
  if (f == URB_FUNCTION_CONTROL_TRANSFER || f == URB_FUNCTION_CONTROL_TRANSFER_EX)
    return EncodeControlTransfer(out, urb, t);
  if (f == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER)
    return EncodeBulkOrInterrupt(out, urb, t);
  if (f == URB_FUNCTION_ISOCH_TRANSFER)
    return EncodeIsoch(out, urb, t);
  if (f == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL || f == URB_FUNCTION_ABORT_PIPE)
    return EncodePipeRequest(out, urb);
  if (StatusRecipient(f) != VhubRecipient::kNone || f == URB_FUNCTION_GET_CONFIGURATION ||
      f == URB_FUNCTION_GET_INTERFACE || f == URB_FUNCTION_GET_CURRENT_FRAME_NUMBER) {
    return EncodeQuery(out, urb, t);
  }
  if ((recipient = RecipientOf(f)) != VhubRecipient::kNone)  // set and clear feature
    return EncodeFeature(out, urb, recipient);
  return out.Fail(STATUS_NOT_SUPPORTED);
}

// Bounds how much of an answer COMPLETE captures. Queries use their fixed sizes, IN transfers use
// their length, and isochronous blocks use the table plus the IN length. OUT, non-URB and dataless
// requests get 0. For example, 8 packets of IN with 1024 bytes give 1136; the same as OUT gives
// 112.
ULONG VhubAnswerLimit(PIRP irp) {
  PURB urb = UrbOf(irp);
  if (!urb)
    return 0;
  USHORT f = urb->UrbHeader.Function;
  if (f == URB_FUNCTION_GET_CURRENT_FRAME_NUMBER)
    return 4;
  if (StatusRecipient(f) != VhubRecipient::kNone)
    return 2;
  if (f == URB_FUNCTION_GET_CONFIGURATION || f == URB_FUNCTION_GET_INTERFACE)
    return 1;
  Transfer t;
  if (!TransferOf(urb, &t))
    return 0;
  if (f == URB_FUNCTION_ISOCH_TRANSFER) {
    if (!IsochPacketsFit(urb))
      return 0;
    ULONGLONG limit = kIsochHead +
                      ULONGLONG(urb->UrbIsochronousTransfer.NumberOfPackets) * kIsochEntry +
                      (t.In ? *t.Length : 0);
    // Clamped, not wrapped, when the table and length pass 32 bits.
    return limit > 0xFFFFFFFFull ? 0xFFFFFFFF : static_cast<ULONG>(limit);
  }
  return t.In ? *t.Length : 0;
}

// Turns the serving program's answer into the request's result. Each branch first checks that the
// header names the kind that was fetched.
NTSTATUS VhubDecodeAnswer(VhubChild* child,
                          PIRP irp,
                          const VhubRequestHeader* h,
                          const UCHAR* data,
                          ULONG captured,
                          ULONG size,
                          ULONG_PTR* bytes) {
  *bytes = 0;
  // Any nonzero status from the program fails the request with access denied.
  if (h->Status != 0)
    return STATUS_ACCESS_DENIED;
  ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
  if (code == IOCTL_INTERNAL_USB_RESET_PORT || code == IOCTL_INTERNAL_USB_CYCLE_PORT) {
    // A port reset or cycle fails every other queued or fetched request of the child.
    VhubFailRequests(child, irp, STATUS_UNSUCCESSFUL, nullptr, 0);
    return STATUS_SUCCESS;
  }
  PURB urb = UrbOf(irp);
  if (!urb)
    return STATUS_INVALID_DEVICE_REQUEST;
  // Every read below stays within what was captured: the limit of this request.
  ULONG readable = captured < size ? captured : size;
  USHORT f = urb->UrbHeader.Function;
  Transfer t = {};
  TransferOf(urb, &t);
  BOOLEAN get;
  VhubDescriptorKind descriptor;
  if (f == URB_FUNCTION_SELECT_CONFIGURATION || f == URB_FUNCTION_SELECT_INTERFACE) {
    BOOLEAN configuration = f == URB_FUNCTION_SELECT_CONFIGURATION;
    VhubSelection selection =
        configuration ? VhubSelection::kConfiguration : VhubSelection::kInterface;
    if (!HeaderIs(h, VhubDescriptorKind::kSelection) || h->P1 != static_cast<ULONG>(selection)) {
      return STATUS_INVALID_PARAMETER;
    }
    // The URB is filled, and the stored configuration changed, only after the program accepted the
    // selection.
    return configuration ? SelectConfiguration(child, urb) : SelectInterface(child, urb);
  }
  if (f == URB_FUNCTION_ABORT_PIPE || f == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL) {
    // Fails the child's other transfers on the same pipe handle with kPipeAborted.
    VhubFailRequests(child, irp, kPipeAborted, SamePipe,
                     reinterpret_cast<ULONG_PTR>(urb->UrbPipeRequest.PipeHandle));
    return STATUS_SUCCESS;
  }
  if (f == URB_FUNCTION_GET_CURRENT_FRAME_NUMBER) {
    // The frame number needs all four bytes of its limit to have been captured.
    if (!InCategory(h, VhubRequestCategory::kQuery) || readable < 4)
      return STATUS_INVALID_PARAMETER;
    RtlCopyMemory(&urb->UrbGetCurrentFrameNumber.FrameNumber, data, 4);
    return STATUS_SUCCESS;
  }
  if (f == URB_FUNCTION_CONTROL_TRANSFER || f == URB_FUNCTION_CONTROL_TRANSFER_EX ||
      f == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
    VhubTransferKind kind = f == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER
                                ? VhubTransferKind::kBulkOrInterrupt
                                : VhubTransferKind::kControl;
    if (!HeaderIs(h, kind))
      return STATUS_INVALID_PARAMETER;
    // An IN answer that fits the buffer must have been captured whole; a larger one is left to
    // DecodeTransfer, which reports the buffer as too small.
    if (t.In && size <= *t.Length && readable < size)
      return STATUS_INVALID_PARAMETER;
    return DecodeTransfer(t, h, data, size, bytes);
  }
  if (f == URB_FUNCTION_ISOCH_TRANSFER) {
    if (!HeaderIs(h, VhubTransferKind::kIsochronous) || !IsochPacketsFit(urb)) {
      return STATUS_INVALID_PARAMETER;
    }
    ULONGLONG table =
        kIsochHead + ULONGLONG(urb->UrbIsochronousTransfer.NumberOfPackets) * kIsochEntry;
    // With data to move and a complete table, the capture must cover the whole answer for IN, or
    // the table for OUT. A short table is left to DecodeIsoch, which reports it as too small.
    if (urb->UrbIsochronousTransfer.TransferBufferLength && size >= table &&
        readable < (t.In ? size : table)) {
      return STATUS_BUFFER_TOO_SMALL;
    }
    return DecodeIsoch(urb, h, data, size, bytes);
  }
  if ((descriptor = DescriptorRecipient(f, &get)) != VhubDescriptorKind::kNone) {
    auto& r = urb->UrbControlDescriptorRequest;
    if (!HeaderIs(h, descriptor) || h->P1 != r.DescriptorType || h->P2 != (get ? 1u : 0u) ||
        h->P3 != r.Index || h->P4 != r.LanguageId) {
      return STATUS_INVALID_PARAMETER;
    }
    ULONG length = *t.Length;
    // For a SET, the accepted length is the program's DataLength, clamped to what was sent.
    if (!get) {
      *t.Length = h->DataLength < length ? h->DataLength : length;
      *bytes = *t.Length;
      return STATUS_SUCCESS;
    }
    if (length == 0)
      return STATUS_SUCCESS;
    // For example, a 64-byte request answered with 18 bytes passes, one answered with 20 bytes is
    // refused, and an 8-byte request answered with 8 bytes passes.
    if (descriptor == VhubDescriptorKind::kDevice &&
        r.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE && size != kDeviceDescriptorSize &&
        size != length) {
      return STATUS_INVALID_PARAMETER;
    }
    // Unlike DecodeTransfer, an oversized descriptor answer is cut to the buffer, not refused.
    return CopyAnswer(t, data, readable, bytes);
  }
  if (f == URB_FUNCTION_GET_MS_FEATURE_DESCRIPTOR) {
    if (!HeaderIs(h, VhubDescriptorKind::kMsFeature))
      return STATUS_INVALID_PARAMETER;
    return CopyAnswer(t, data, readable, bytes);
  }
  if (IsClass(f) || IsVendor(f)) {
    VhubClassOrVendorKind kind =
        IsClass(f) ? VhubClassOrVendorKind::kClass : VhubClassOrVendorKind::kVendor;
    // The recipient echoed in P1 must match the function's own recipient.
    if (!HeaderIs(h, kind) || h->P1 != static_cast<ULONG>(RecipientOf(f))) {
      return STATUS_INVALID_PARAMETER;
    }
    if (t.In && size <= *t.Length && readable < size)
      return STATUS_INVALID_PARAMETER;
    return DecodeTransfer(t, h, data, size, bytes);
  }
  BOOLEAN status = StatusRecipient(f) != VhubRecipient::kNone;
  if (status || f == URB_FUNCTION_GET_CONFIGURATION || f == URB_FUNCTION_GET_INTERFACE) {
    ULONG n = status ? 2 : 1;
    PUCHAR buffer = BufferOf(t);
    // The answer must carry, and the buffer must hold, the fixed size: 2 bytes for status, 1 for
    // configuration or interface.
    if (!InCategory(h, VhubRequestCategory::kQuery) || readable < n || *t.Length < n || !buffer) {
      return STATUS_INVALID_PARAMETER;
    }
    RtlCopyMemory(buffer, data, n);
    *t.Length = n;
    *bytes = n;
    return STATUS_SUCCESS;
  }
  // Feature requests carry no data, so a zero status is enough.
  if (RecipientOf(f) != VhubRecipient::kNone)
    return STATUS_SUCCESS;  // set and clear feature
  // Any other function has no decoding and fails.
  return STATUS_UNSUCCESSFUL;
}
