// The bus driver's own types: device extensions, wire records, control codes, and the routines
// the core's files call across.
//
// Every device extension starts with VhubCommon, whose kind tells the dispatch routines what an
// object is. Lock order: the bus's child mutex (passive level), then a child's queue spin lock.
// A LONG that one thread changes while others read it without a lock (the bus's flags and the
// counts) is written with an interlocked operation and read with VhubRead, never plainly: the
// PnP manager, the power manager and the serving program's threads all run at once.
#pragma once

#include "kport.h"

enum VhubDeviceKind : ULONG {
  kVhubBus = 1,
  kVhubUsbDevice = 2,
  kVhubRootHub = 3,
  kVhubHostController = 4,
};

enum VhubPnpState : ULONG {
  kVhubNotStarted = 0,
  kVhubStarted = 1,
  kVhubStopPending = 2,
  kVhubStopped = 3,
  kVhubRemovePending = 4,
  kVhubSurpriseRemovePending = 5,
  kVhubDeleted = 6,
};

// Pool tags, in memory order "DSXF" and "dSXF".
constexpr ULONG kVhubTagIds = 0x46585344;
constexpr ULONG kVhubTagData = 0x46585364;

// I/O control codes of the control interface.
constexpr ULONG IOCTL_VHUB_PLUGIN = 0x222004;
constexpr ULONG IOCTL_VHUB_UNPLUG = 0x222008;
constexpr ULONG IOCTL_VHUB_FETCH_REQUEST = 0x222023;
constexpr ULONG IOCTL_VHUB_COMPLETE_REQUEST = 0x222027;

// The control interface's class, {A82336BD-583F-4BC2-8EA4-CE6CCFF14DBF}.
extern const GUID kVhubControlInterface;
// The bus's WMI data block, {FD2700E7-1773-43AB-82B5-E6F11C1497C8}.
extern const GUID kVhubWmiBlock;

#pragma pack(push, 1)
// The plug-in record that opens IOCTL_VHUB_PLUGIN's input; a descriptor table may follow.
struct VhubPlugIn {
  ULONGLONG Semaphore;
  ULONGLONG Event;
  LONG WantedNumber;
  UCHAR DeviceId[520];
  UCHAR HardwareIds[520];
  UCHAR CompatibleIds[520];
  UCHAR Spare[4];
};
// The record in which a request leaves for the serving program and its answer comes back.
struct VhubRequestHeader {
  ULONGLONG Tag;
  ULONG Sequence;
  ULONG DataLength;
  ULONG Status;
  UCHAR Unused1[4];
  ULONG Category;
  UCHAR Unused2[12];
  ULONG SubKind;
  ULONG P1;
  ULONG P2;
  ULONG P3;
  ULONG P4;
  ULONG P5;
};
#pragma pack(pop)
static_assert(sizeof(VhubPlugIn) == 1584, "plug-in record is 1584 bytes");
static_assert(__builtin_offsetof(VhubPlugIn, HardwareIds) == 540, "hardware IDs at 540");
static_assert(__builtin_offsetof(VhubPlugIn, CompatibleIds) == 1060, "compatible IDs at 1060");
static_assert(sizeof(VhubRequestHeader) == 64, "request header is 64 bytes");
static_assert(__builtin_offsetof(VhubRequestHeader, Category) == 24, "category at 24");
static_assert(__builtin_offsetof(VhubRequestHeader, SubKind) == 40, "sub-kind at 40");

// Control transfers carry their 8-byte setup packet in bytes 52-59, over p3 and p4.
constexpr ULONG kVhubSetupPacketOffset = 52;
constexpr ULONG kVhubSetupPacketSize = 8;
// Bulk, interrupt and isochronous transfers clear byte 60, the first byte of p5; the rest of p5
// keeps what the caller's buffer held.
constexpr ULONG kVhubPipeTransferByte = 60;
static_assert(kVhubSetupPacketOffset == __builtin_offsetof(VhubRequestHeader, P3) &&
                  kVhubSetupPacketOffset + kVhubSetupPacketSize ==
                      __builtin_offsetof(VhubRequestHeader, P5),
              "setup packet over p3 and p4");
static_assert(kVhubPipeTransferByte == __builtin_offsetof(VhubRequestHeader, P5), "byte 60 in p5");

// The header's category; each category numbers its sub-kinds with an enumeration of its own
// below, and the serving program reads both.
enum class VhubRequestCategory : ULONG {
  kDescriptor = 1,     // descriptors and the configuration and interface selections
  kClassOrVendor = 2,  // class and vendor requests
  kTransfer = 3,       // control, bulk, interrupt and isochronous transfers
  kPipeOrPort = 4,     // port reset and cycle, pipe reset and abort
  kQuery = 5,          // status, configuration, interface and frame number
  kFeature = 6,        // set and clear feature
};
// Sub-kinds of kDescriptor: the descriptor's recipient (these numbers, not VhubRecipient's),
// a selection, or the Microsoft feature descriptor.
enum class VhubDescriptorKind : ULONG {
  kNone = 0,  // not a descriptor request
  kDevice = 1,
  kSelection = 2,
  kInterface = 3,
  kEndpoint = 4,
  kMsFeature = 5,
};
// p1 of a selection.
enum class VhubSelection : ULONG {
  kConfiguration = 1,
  kInterface = 2,
};
// Sub-kinds of kClassOrVendor.
enum class VhubClassOrVendorKind : ULONG {
  kClass = 1,
  kVendor = 2,
};
// The recipient of class, vendor and feature requests (their p1) and of a status query (its
// sub-kind).
enum class VhubRecipient : ULONG {
  kNone = 0,  // a request without one
  kDevice = 1,
  kInterface = 2,
  kEndpoint = 3,
  kOther = 4,
};
// Sub-kinds of kTransfer.
enum class VhubTransferKind : ULONG {
  kControl = 1,
  kBulkOrInterrupt = 2,
  kIsochronous = 3,
};
// Sub-kinds of kPipeOrPort.
enum class VhubPipeOrPortKind : ULONG {
  kResetPort = 1,
  kCyclePort = 2,
  kResetPipe = 3,
  kAbortPipe = 4,
};
// Sub-kinds of kQuery: 1 to 4 are status queries, numbered by their VhubRecipient.
enum class VhubQueryKind : ULONG {
  kConfiguration = 5,
  kInterface = 6,
  kFrameNumber = 7,
};
// Sub-kinds of kFeature.
enum class VhubFeatureKind : ULONG {
  kSet = 1,
  kClear = 2,
};
// The category of each sub-kind enumeration (any other type has none and does not compile).
template <typename Kind>
inline constexpr VhubRequestCategory kVhubCategoryOf = Kind::kNoCategory;
template <>
inline constexpr VhubRequestCategory kVhubCategoryOf<VhubDescriptorKind> =
    VhubRequestCategory::kDescriptor;
template <>
inline constexpr VhubRequestCategory kVhubCategoryOf<VhubClassOrVendorKind> =
    VhubRequestCategory::kClassOrVendor;
template <>
inline constexpr VhubRequestCategory kVhubCategoryOf<VhubTransferKind> =
    VhubRequestCategory::kTransfer;
template <>
inline constexpr VhubRequestCategory kVhubCategoryOf<VhubPipeOrPortKind> =
    VhubRequestCategory::kPipeOrPort;
template <>
inline constexpr VhubRequestCategory kVhubCategoryOf<VhubQueryKind> = VhubRequestCategory::kQuery;
template <>
inline constexpr VhubRequestCategory kVhubCategoryOf<VhubFeatureKind> =
    VhubRequestCategory::kFeature;

struct VhubCommon {
  ULONG Kind;
  PDEVICE_OBJECT Self;
  ULONG PnpState;
  ULONG PreviousPnpState;
  DEVICE_POWER_STATE DevicePowerState;
};

struct VhubBus {
  VhubCommon Common;
  PDEVICE_OBJECT UnderlyingPdo;
  PDEVICE_OBJECT LowerDevice;
  volatile LONG Removed;  // set once removal has begun: no new request is counted
  // Starts at 1; each PnP, power, system-control and create request holds one, and a
  // successful create keeps it until its cleanup.
  volatile LONG OutstandingIo;
  KEVENT StopEvent;       // signalled while nothing but the base count is held
  KEVENT RemoveEvent;     // signalled when the count reaches 0
  LIST_ENTRY Children;    // VhubChild::Link, guarded by ChildMutex
  FAST_MUTEX ChildMutex;  // a kernel fast mutex: not annotated, as QueueLock below
  ULONG ChildCount;
  WMILIB_CONTEXT WmiLibInfo;
  ULONG WmiValue1;
  ULONG WmiValue2;
  BOOLEAN WmiRegistered;
  UNICODE_STRING InterfaceName;
  // Set by the PnP requests (start, stop, removal); read by every control request.
  volatile LONG Started;
  volatile LONG OpenHandles;  // control handles open now
};

struct VhubDescriptorEntry {
  const UCHAR* Setup;  // 8-byte setup packet
  const UCHAR* Data;   // wLength bytes
  USHORT Length;
};
struct VhubDescriptorIndex {
  ULONG Count;
  PUCHAR Bytes;  // the kept entries, copied
  VhubDescriptorEntry Entries[1];
};

struct VhubChild {
  VhubCommon Common;
  const GUID* InterfaceClass;
  UNICODE_STRING InterfaceName;
  LIST_ENTRY Link;  // in the bus's child list, guarded by the bus's child mutex
  VhubBus* Bus;     // null once the bus is removed or surprise-removed
  // Written under QueueLock, and also under the bus's child mutex while the child is on the
  // bus's list; read under either (VhubChildPresent takes the queue lock).
  BOOLEAN Present;
  BOOLEAN ReportedMissing;
  BOOLEAN Started;
  BOOLEAN Destroyed;
  ULONG DeviceNumber;
  volatile LONG InterfaceReferences;
  UNICODE_STRING DeviceId;
  UNICODE_STRING HardwareIds;
  UNICODE_STRING CompatibleIds;
  // The request queue. QueueLock guards Queued, InProgress, Sequence, NextTag and the kept
  // configuration. Not annotated: a kernel spin lock is an integer that KeAcquireSpinLock takes
  // with a raise of the IRQL, no lock type the compiler's analysis can name, and the core builds
  // unchanged against the real kernel headers.
  KSPIN_LOCK QueueLock;
  LIST_ENTRY Queued;
  LIST_ENTRY InProgress;
  volatile LONG Outstanding;
  ULONG Sequence;
  ULONGLONG NextTag;
  PKSEMAPHORE Semaphore;
  PKEVENT Event;
  PUCHAR Configuration;  // the kept configuration descriptor
  VhubDescriptorIndex* Descriptors;
};

// Globals set at load.
extern PDRIVER_OBJECT g_vhubDriver;
extern UNICODE_STRING g_vhubRegistryPath;
extern ULONG g_vhubOsMajor;
extern ULONG g_vhubOsMinor;

// Non-paged pool (no-execute from 6.3 on) or paged pool, with one of the two tags.
PVOID VhubAllocate(BOOLEAN paged, SIZE_T size, ULONG tag);
// An interlocked read (a full barrier, any IRQL) of a LONG that others change.
inline LONG VhubRead(volatile LONG* value) {
  return InterlockedCompareExchange(value, 0, 0);
}
void VhubWaitMilliseconds(ULONG ms);
BOOLEAN VhubIoIncrement(VhubBus* bus);
void VhubIoDecrement(VhubBus* bus);
void VhubSetState(VhubCommon* common, ULONG state);
void VhubRestoreState(VhubCommon* common, ULONG ifState);
NTSTATUS VhubCompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information);

// Control interface (handles of the serving program).
NTSTATUS VhubControlCreate(VhubBus* bus, PIRP irp);
NTSTATUS VhubControlCleanup(VhubBus* bus, PIRP irp);
NTSTATUS VhubControlClose(VhubBus* bus, PIRP irp);
NTSTATUS VhubControlDeviceControl(VhubBus* bus, PIRP irp);

// The USB status a failed request of a child gets.
constexpr LONG kVhubUsbdError = static_cast<LONG>(0x80000000u);

// The request queue of a child. A request in a list has its cancel routine set; whoever clears
// the routine owns the request.
// Queues a request, marking it pending and counting it unless `again` (a request that FETCH had
// taken): STATUS_PENDING once queued; STATUS_CANCELLED when it was cancelled already, or
// STATUS_DEVICE_NOT_CONNECTED when the child is no longer present, and the caller finishes it
// (VhubFinishRequest) with that status.
NTSTATUS VhubQueueRequest(VhubChild* child, PIRP irp, BOOLEAN again);
// Completes a request of the queue: its status, byte count and (for a URB) USB status.
void VhubFinishRequest(VhubChild* child, PIRP irp, NTSTATUS status, ULONG_PTR information);
// Completes every other queued or in-progress request that `match` selects.
void VhubFailRequests(VhubChild* child,
                      PIRP except,
                      NTSTATUS status,
                      BOOLEAN (*match)(PIRP irp, ULONG_PTR context),
                      ULONG_PTR context);

// Translation of requests for the serving program.
enum VhubFetchOutcome : ULONG {
  kVhubFetchReady = 0,     // header and OUT data written; the request awaits its answer
  kVhubFetchOverflow = 1,  // the OUT data does not fit; the header says how much room it needs
  kVhubFetchFinished = 2,  // finished in the kernel without an answer
  kVhubFetchError = 3,     // fails with the returned status
};
// True when the request was answered from the plug-in's descriptor table (and completed).
BOOLEAN VhubAnswerFromTable(VhubChild* child, PIRP irp);
// Fills the header's fields for the request and copies its OUT data to `data` (room bytes of
// the caller's memory, in `mode`). *bytes is the FETCH byte count.
NTSTATUS VhubEncodeRequest(VhubChild* child,
                           PIRP irp,
                           VhubRequestHeader* header,
                           PUCHAR data,
                           ULONG room,
                           KPROCESSOR_MODE mode,
                           ULONG* outcome,
                           ULONG* bytes);
// The most answer bytes the decoding of this request reads.
ULONG VhubAnswerLimit(PIRP irp);
// Decodes an answer (`captured` bytes of its `size` data bytes, already in kernel memory) into
// the request; returns the request's final status and *bytes its byte count.
NTSTATUS VhubDecodeAnswer(VhubChild* child,
                          PIRP irp,
                          const VhubRequestHeader* header,
                          const UCHAR* data,
                          ULONG captured,
                          ULONG size,
                          ULONG_PTR* bytes);

// Children.
// Creates and links a child from a plug-in record (its terminators written) and the descriptor
// table after it. Passive level, in the serving program's process.
NTSTATUS VhubPlugInChild(VhubBus* bus,
                         const VhubPlugIn* record,
                         const UCHAR* table,
                         ULONG tableLength,
                         VhubChild** child);
// Whether the child is still plugged in, read under its queue lock. Up to dispatch level.
BOOLEAN VhubChildPresent(VhubChild* child);
// Marks a child not present, drains it and has the bus relations queried again.
void VhubUnplugChild(VhubBus* bus, VhubChild* child);
NTSTATUS VhubChildPnp(VhubChild* child, PIRP irp);
NTSTATUS VhubChildPower(VhubChild* child, PIRP irp);
NTSTATUS VhubChildInternalControl(VhubChild* child, PIRP irp);
// Frees everything of a child taken off the bus's list and deletes its device object.
void VhubDestroyChild(VhubChild* child);
// Completes every queued and in-progress request with STATUS_CANCELLED until none is left.
void VhubDrainChild(VhubChild* child);
