// The kernel interfaces the driver's core uses, as a user-space model for tests on Linux.
//
// Names, field names and calling rules are those of the Windows Driver Model, so the same core
// compiles here and against the real kernel headers; layouts match where user mode sees them
// (nowhere here: the wire records are the driver's own). Only what the core uses is declared.
// The rules the kernel enforces by crashing (interrupt levels, completing a request twice, a
// cancel routine left set at completion, paged memory or user memory at dispatch level, a
// semaphore released past its limit) are checked and recorded as violations instead; see
// KernelModel.h for how tests read them.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef void VOID;
typedef void* PVOID;
typedef uint8_t UCHAR;
typedef UCHAR* PUCHAR;
typedef uint8_t BOOLEAN;
typedef BOOLEAN* PBOOLEAN;
typedef char CHAR;
typedef char CCHAR;
typedef int16_t CSHORT;
typedef uint16_t USHORT;
typedef USHORT* PUSHORT;
typedef int16_t SHORT;
typedef uint32_t ULONG;
typedef ULONG* PULONG;
typedef int32_t LONG;
typedef LONG* PLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONGLONG;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef size_t SIZE_T;
// char16_t makes WCHAR two bytes, so sizeof(WCHAR) in the string lengths below is 2, and u""
// literals can be passed wherever a PCWSTR is taken.
typedef char16_t WCHAR;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef void* HANDLE;
// Signed 32 bits, so error codes, whose top bit is set, are negative and NT_SUCCESS can test the
// sign alone.
typedef int32_t NTSTATUS;
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
typedef CCHAR KPROCESSOR_MODE;
typedef ULONG ACCESS_MASK;
typedef ULONG DEVICE_TYPE;

#define TRUE 1
#define FALSE 0
#ifndef NULL
#define NULL 0
#endif
#define IN
#define OUT
#define OPTIONAL
#define NTAPI
// Expands to nothing, so declarations in the core that carry the annotation compile without
// annotation support.
#define _Function_class_(x)

// The two views share storage: on a little-endian host such as x86-64 Linux, LowPart is the low 32
// bits of QuadPart and HighPart the signed high half; QuadPart -1 gives LowPart 0xFFFFFFFF and
// HighPart -1.
typedef union _LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

// 4 + 2 + 2 + 8 bytes with no padding, 16 in all, which lets IsEqualGUID compare raw bytes.
typedef struct _GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];
} GUID;
typedef const GUID* LPCGUID;
typedef const GUID& REFGUID;
inline bool IsEqualGUID(const GUID& a, const GUID& b) {
  // A bytewise comparison of all 16 bytes, so two GUIDs that differ in any field, even one byte of
  // Data4, compare unequal.
  return __builtin_memcmp(&a, &b, sizeof(GUID)) == 0;
}

// Only the sign decides. STATUS_PENDING (0x103) and STATUS_TIMEOUT count as success.
// STATUS_BUFFER_OVERFLOW (0x80000005) is negative as an NTSTATUS and counts as failure.
#define NT_SUCCESS(s) (((NTSTATUS)(s)) >= 0)
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_TIMEOUT ((NTSTATUS)0x00000102L)
#define STATUS_PENDING ((NTSTATUS)0x00000103L)
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005L)
#define STATUS_DEVICE_BUSY ((NTSTATUS)0x80000011L)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_ACCESS_VIOLATION ((NTSTATUS)0xC0000005L)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_NO_SUCH_DEVICE ((NTSTATUS)0xC000000EL)
#define STATUS_INVALID_DEVICE_REQUEST ((NTSTATUS)0xC0000010L)
#define STATUS_MORE_PROCESSING_REQUIRED ((NTSTATUS)0xC0000016L)
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017L)
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_OBJECT_TYPE_MISMATCH ((NTSTATUS)0xC0000024L)
#define STATUS_SEMAPHORE_LIMIT_EXCEEDED ((NTSTATUS)0xC0000047L)
#define STATUS_DELETE_PENDING ((NTSTATUS)0xC0000056L)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009AL)
#define STATUS_DEVICE_NOT_CONNECTED ((NTSTATUS)0xC000009DL)
#define STATUS_DEVICE_NOT_READY ((NTSTATUS)0xC00000A3L)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBL)
#define STATUS_CANCELLED ((NTSTATUS)0xC0000120L)
#define STATUS_INVALID_DEVICE_STATE ((NTSTATUS)0xC0000184L)
#define STATUS_NOT_FOUND ((NTSTATUS)0xC0000225L)
#define STATUS_WMI_GUID_NOT_FOUND ((NTSTATUS)0xC0000295L)
#define STATUS_WMI_INSTANCE_NOT_FOUND ((NTSTATUS)0xC0000296L)
#define STATUS_WMI_READ_ONLY ((NTSTATUS)0xC00002C6L)

// Interrupt levels.
#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2

// Passed as KPROCESSOR_MODE, for example to ObReferenceObjectByHandle and in IRP::RequestorMode.
enum _MODE { KernelMode = 0, UserMode = 1 };

// Lists.
typedef struct _LIST_ENTRY {
  // Lists are circular and doubly linked through a head entry that is not itself an element. An
  // empty list's head points to itself both ways, and the last element's Flink is the head.
  struct _LIST_ENTRY* Flink;
  struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

// The field's offset from the compiler: taking a member's address through a null pointer is
// undefined behaviour, which the sanitizer build reports.
#define CONTAINING_RECORD(address, type, field) \
  ((type*)((PUCHAR)(address) - __builtin_offsetof(type, field)))

// Must run before any other list call: a zeroed head has null links, which IsListEmpty or
// InsertTailList would dereference.
inline void InitializeListHead(PLIST_ENTRY head) {
  head->Flink = head->Blink = head;
}
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head) {
  return head->Flink == head;
}
// Unlinks entry in place and leaves its own links pointing at its old neighbours. Returns TRUE
// when the list is now empty. With head <-> A, removing A leaves next and prev both the head, so
// TRUE; with head, A, B, removing A gives next B and prev head, so FALSE.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry) {
  PLIST_ENTRY next = entry->Flink;
  PLIST_ENTRY prev = entry->Blink;
  prev->Flink = next;
  next->Blink = prev;
  return next == prev;
}
// On an empty list the head's Flink is the head itself, so this relinks the head to itself and
// returns the head; callers check IsListEmpty first.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
  PLIST_ENTRY entry = head->Flink;
  RemoveEntryList(entry);
  return entry;
}
// Links entry between the old last element and the head in constant time through head->Blink.
// Entry's previous links are overwritten, so it needs no initialisation. Paired with
// RemoveHeadList this gives first-in, first-out order.
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
  PLIST_ENTRY last = head->Blink;
  entry->Flink = head;
  entry->Blink = last;
  last->Flink = entry;
  head->Blink = entry;
}

// Strings.
typedef struct _UNICODE_STRING {
  // Length and MaximumLength count bytes, not characters, and Length excludes any terminator, so
  // Buffer need not be terminated.
  USHORT Length;
  USHORT MaximumLength;
  PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

void RtlFreeUnicodeString(PUNICODE_STRING string);

#define RtlZeroMemory(d, n) __builtin_memset((d), 0, (n))
// memcpy semantics: overlapping ranges are undefined, and RtlMoveMemory is the one for overlap.
#define RtlCopyMemory(d, s, n) __builtin_memcpy((d), (s), (n))
#define RtlMoveMemory(d, s, n) __builtin_memmove((d), (s), (n))
// Arguments are in kernel order, length before fill byte, the reverse of memset; the macro swaps
// them back.
#define RtlFillMemory(d, n, v) __builtin_memset((d), (v), (n))
// Yields a truth value, not memcmp's ordering result.
#define RtlEqualMemory(a, b, n) (__builtin_memcmp((a), (b), (n)) == 0)

// Interlocked operations.
inline LONG InterlockedIncrement(volatile LONG* v) {
  // Returns the value after the increment: a count of 0 becomes 1 and 1 is returned. Every
  // interlocked operation here is sequentially consistent.
  return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(volatile LONG* v) {
  // Returns the new value, so among concurrent decrementers of a count at 1 exactly one sees 0.
  return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(volatile LONG* v, LONG n) {
  // Returns the value *v held before the store.
  return __atomic_exchange_n(v, n, __ATOMIC_SEQ_CST);
}
// The new value comes before the comparand. The result is always the value *v held beforehand,
// because the builtin writes the current value into cmp on a mismatch and leaves it alone on a
// match. With *v 3, n 5, cmp 3 it stores 5 and returns 3; with *v 4 it stores nothing and returns
// 4. A caller therefore detects success as result == cmp.
inline LONG InterlockedCompareExchange(volatile LONG* v, LONG n, LONG cmp) {
  __atomic_compare_exchange_n(v, &cmp, n, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return cmp;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* v, PVOID n) {
  // Returns the pointer that was there before.
  return __atomic_exchange_n(v, n, __ATOMIC_SEQ_CST);
}

// Pool.
typedef enum _POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolNx = 512 } POOL_TYPE;
// The tag names the allocation's owner, and ExFreePoolWithTag is given the same tag when freeing.
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T size, ULONG tag);
void ExFreePoolWithTag(PVOID p, ULONG tag);
void ExFreePool(PVOID p);

// Interrupt level and synchronisation.
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;
KIRQL KeGetCurrentIrql();
void KeInitializeSpinLock(PKSPIN_LOCK lock);
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL newIrql);
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);

// A kind-tagged prefix shared by events, semaphores and timers, so KeWaitForSingleObject, which
// takes a PVOID, can tell what it was given.
typedef struct _DISPATCHER_HEADER {
  UCHAR Type;  // the object kinds below
  LONG SignalState;
  PVOID Model;  // the model's waitable state
} DISPATCHER_HEADER;

// In the kernel, a notification event stays signalled and releases every waiter until it is
// cleared. A synchronization event releases one waiter and resets itself.
typedef enum _EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 } EVENT_TYPE;
typedef struct _KEVENT {
  DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;
typedef struct _KSEMAPHORE {
  DISPATCHER_HEADER Header;
  // The highest count the semaphore may reach, against which each KeReleaseSemaphore adjustment is
  // measured.
  LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE, *PRKSEMAPHORE;
typedef struct _KTIMER {
  DISPATCHER_HEADER Header;
  LONGLONG DueTime;
} KTIMER, *PKTIMER;
// Used only as a pointer; no _KDPC layout is declared.
typedef struct _KDPC* PKDPC;

// In the kernel, acquiring raises the level to APC_LEVEL, and OldIrql keeps the earlier level to
// restore on release.
typedef struct _FAST_MUTEX {
  LONG Count;
  PVOID Owner;
  ULONG Contention;
  KEVENT Event;
  ULONG OldIrql;
} FAST_MUTEX, *PFAST_MUTEX;

typedef LONG KPRIORITY;
// Priority boosts for a thread that a completion or a signal wakes; IO_NO_INCREMENT gives none.
#define IO_NO_INCREMENT 0
#define EVENT_INCREMENT 1
// Access rights requested when ObReferenceObjectByHandle turns a handle into an object pointer.
#define SEMAPHORE_MODIFY_STATE 0x0002
#define EVENT_MODIFY_STATE 0x0002
#define SYNCHRONIZE 0x00100000

void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
void KeClearEvent(PRKEVENT event);
LONG KeResetEvent(PRKEVENT event);
LONG KeReadStateEvent(PRKEVENT event);
void KeInitializeSemaphore(PRKSEMAPHORE semaphore, LONG count, LONG limit);
// In the kernel, adds adjustment to the count and returns the count as it was before the release.
LONG KeReleaseSemaphore(PRKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(PRKSEMAPHORE semaphore);
void KeInitializeTimer(PKTIMER timer);
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeCancelTimer(PKTIMER timer);

typedef enum _KWAIT_REASON { Executive = 0 } KWAIT_REASON;
// Returns STATUS_SUCCESS when the object was signalled and STATUS_TIMEOUT when the timeout ran
// out, and a null timeout waits without limit. Both values pass NT_SUCCESS, so callers compare for
// them exactly.
NTSTATUS KeWaitForSingleObject(PVOID object,
                               KWAIT_REASON reason,
                               KPROCESSOR_MODE mode,
                               BOOLEAN alertable,
                               PLARGE_INTEGER timeout);

void ExInitializeFastMutex(PFAST_MUTEX mutex);
void ExAcquireFastMutex(PFAST_MUTEX mutex);
void ExReleaseFastMutex(PFAST_MUTEX mutex);

// Objects and handles.
typedef struct _OBJECT_TYPE* POBJECT_TYPE;
// Pointers to the type pointers, as the kernel exports them; callers pass *ExSemaphoreObjectType
// or *ExEventObjectType.
extern POBJECT_TYPE* ExSemaphoreObjectType;
extern POBJECT_TYPE* ExEventObjectType;
typedef struct _OBJECT_HANDLE_INFORMATION* POBJECT_HANDLE_INFORMATION;
// In the kernel, a successful call returns the object with a reference that the caller drops with
// ObDereferenceObject, and the type argument makes a handle to another kind of object fail.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle,
                                   ACCESS_MASK access,
                                   POBJECT_TYPE type,
                                   KPROCESSOR_MODE mode,
                                   PVOID* object,
                                   POBJECT_HANDLE_INFORMATION info);
#define ObReferenceObject(o) ObfReferenceObject(o)
#define ObDereferenceObject(o) ObfDereferenceObject(o)
LONG_PTR ObfReferenceObject(PVOID object);
LONG_PTR ObfDereferenceObject(PVOID object);

BOOLEAN PsGetVersion(PULONG major, PULONG minor, PULONG build, PUNICODE_STRING csd);

// Devices, drivers and requests.
typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;
typedef struct _IRP IRP, *PIRP;
typedef struct _FILE_OBJECT FILE_OBJECT, *PFILE_OBJECT;
typedef struct _MDL MDL, *PMDL;

// Function types rather than pointer types, so a routine can be declared with one and have its
// signature checked; the P forms are what the objects store.
typedef NTSTATUS DRIVER_DISPATCH(PDEVICE_OBJECT device, PIRP irp);
typedef DRIVER_DISPATCH* PDRIVER_DISPATCH;
typedef NTSTATUS DRIVER_ADD_DEVICE(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
typedef DRIVER_ADD_DEVICE* PDRIVER_ADD_DEVICE;
typedef void DRIVER_UNLOAD(PDRIVER_OBJECT driver);
typedef DRIVER_UNLOAD* PDRIVER_UNLOAD;
typedef NTSTATUS DRIVER_INITIALIZE(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
typedef NTSTATUS IO_COMPLETION_ROUTINE(PDEVICE_OBJECT device, PIRP irp, PVOID context);
typedef IO_COMPLETION_ROUTINE* PIO_COMPLETION_ROUTINE;
typedef void DRIVER_CANCEL(PDEVICE_OBJECT device, PIRP irp);
typedef DRIVER_CANCEL* PDRIVER_CANCEL;

// Major codes index DRIVER_OBJECT::MajorFunction. Only the codes the core uses are declared, so
// the values have gaps.
#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_PNP 0x1b
// The highest code is IRP_MJ_PNP itself, so the dispatch table has 0x1b + 1 = 28 entries.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

// Minor codes of IRP_MJ_PNP. The groups below reuse the same small numbers for IRP_MJ_POWER and
// IRP_MJ_SYSTEM_CONTROL, so a minor code has meaning only together with its major code.
#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_DEVICE_RELATIONS 0x07
#define IRP_MN_QUERY_INTERFACE 0x08
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_QUERY_RESOURCES 0x0A
#define IRP_MN_QUERY_RESOURCE_REQUIREMENTS 0x0B
#define IRP_MN_QUERY_DEVICE_TEXT 0x0C
#define IRP_MN_EJECT 0x11
#define IRP_MN_QUERY_ID 0x13
#define IRP_MN_QUERY_PNP_DEVICE_STATE 0x14
#define IRP_MN_QUERY_BUS_INFORMATION 0x15
#define IRP_MN_DEVICE_USAGE_NOTIFICATION 0x16
#define IRP_MN_SURPRISE_REMOVAL 0x17

#define IRP_MN_WAIT_WAKE 0x00
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

#define IRP_MN_QUERY_ALL_DATA 0x00
#define IRP_MN_QUERY_SINGLE_INSTANCE 0x01
#define IRP_MN_CHANGE_SINGLE_INSTANCE 0x02
#define IRP_MN_CHANGE_SINGLE_ITEM 0x03
#define IRP_MN_REGINFO 0x08
#define IRP_MN_REGINFO_EX 0x0b

#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_BUS_EXTENDER 0x0000002a
// Characteristics bits passed to IoCreateDevice, kept apart from the DO_ flags in
// DEVICE_OBJECT::Flags.
#define FILE_DEVICE_SECURE_OPEN 0x00000100
#define FILE_AUTOGENERATED_DEVICE_NAME 0x00000080
#define DO_BUFFERED_IO 0x00000004
#define DO_DIRECT_IO 0x00000010
// In the kernel a new device object carries this flag, and nothing is sent to it until the driver
// clears the flag at the end of AddDevice.
#define DO_DEVICE_INITIALIZING 0x00000080
#define DO_POWER_PAGABLE 0x00002000

#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
// Packs the device type into bits 16 and up, access into bits 14-15, function into bits 2-13 and
// method into bits 0-1. CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS) is
// 0x220000 | 0x2004 | 0 = 0x222004.
#define CTL_CODE(type, function, method, access) \
  (((type) << 16) | ((access) << 14) | ((function) << 2) | (method))
// The low two bits; for 0x222004 that is 0, METHOD_BUFFERED.
#define METHOD_FROM_CTL_CODE(code) ((ULONG)((code)&3))

// Bits of IO_STACK_LOCATION::Control. IoMarkIrpPending sets the first, and the SL_INVOKE_ bits
// record for which outcomes a completion routine runs.
#define SL_PENDING_RETURNED 0x01
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

typedef enum _SYSTEM_POWER_STATE {
  PowerSystemUnspecified = 0,
  PowerSystemWorking,
  PowerSystemSleeping1,
  PowerSystemSleeping2,
  PowerSystemSleeping3,
  PowerSystemHibernate,
  PowerSystemShutdown,
  // Equals POWER_SYSTEM_MAXIMUM (7), the length of DEVICE_CAPABILITIES::DeviceState, which is
  // indexed by these values.
  PowerSystemMaximum
} SYSTEM_POWER_STATE;
typedef enum _DEVICE_POWER_STATE {
  PowerDeviceUnspecified = 0,
  PowerDeviceD0,
  PowerDeviceD1,
  PowerDeviceD2,
  PowerDeviceD3,
  PowerDeviceMaximum
} DEVICE_POWER_STATE;
// The POWER_STATE_TYPE that travels with the value, such as Parameters.Power.Type, says which
// member is valid.
typedef union _POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
} POWER_STATE;
typedef enum _POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState } POWER_STATE_TYPE;
#define POWER_SYSTEM_MAXIMUM 7

typedef enum _DEVICE_RELATION_TYPE {
  BusRelations = 0,
  EjectionRelations,
  PowerRelations,
  RemovalRelations,
  TargetDeviceRelation
} DEVICE_RELATION_TYPE;
typedef enum _BUS_QUERY_ID_TYPE {
  BusQueryDeviceID = 0,
  BusQueryHardwareIDs = 1,
  BusQueryCompatibleIDs = 2,
  BusQueryInstanceID = 3,
  BusQueryDeviceSerialNumber = 4,
  BusQueryContainerID = 5
} BUS_QUERY_ID_TYPE;
typedef enum _DEVICE_TEXT_TYPE {
  DeviceTextDescription = 0,
  DeviceTextLocationInformation = 1
} DEVICE_TEXT_TYPE;
typedef enum _INTERFACE_TYPE { InterfaceTypeUndefined = -1, PNPBus = 15 } INTERFACE_TYPE;
typedef enum _DEVICE_REGISTRY_PROPERTY {
  DevicePropertyDeviceDescription = 0,
  DevicePropertyHardwareID = 1
} DEVICE_REGISTRY_PROPERTY;

typedef struct _DEVICE_RELATIONS {
  ULONG Count;
  // A one-element trailing array. A list of n devices is allocated as sizeof(DEVICE_RELATIONS) +
  // (n - 1) * sizeof(PDEVICE_OBJECT) bytes, so 3 devices on a 64-bit build need 16 + 16 = 32
  // bytes.
  PDEVICE_OBJECT Objects[1];
} DEVICE_RELATIONS, *PDEVICE_RELATIONS;

typedef struct _DEVICE_CAPABILITIES {
  USHORT Size;
  USHORT Version;
  ULONG DeviceD1 : 1;
  ULONG DeviceD2 : 1;
  ULONG LockSupported : 1;
  ULONG EjectSupported : 1;
  ULONG Removable : 1;
  ULONG DockDevice : 1;
  ULONG UniqueID : 1;
  ULONG SilentInstall : 1;
  ULONG RawDeviceOK : 1;
  ULONG SurpriseRemovalOK : 1;
  ULONG WakeFromD0 : 1;
  ULONG WakeFromD1 : 1;
  ULONG WakeFromD2 : 1;
  ULONG WakeFromD3 : 1;
  ULONG HardwareDisabled : 1;
  ULONG NonDynamic : 1;
  ULONG WarmEjectSupported : 1;
  ULONG NoDisplayInUI : 1;
  ULONG Reserved1 : 1;
  ULONG WakeFromInterrupt : 1;
  ULONG SecureDevice : 1;
  ULONG ChildOfVgaEnabledBridge : 1;
  ULONG DecodeIoOnBoot : 1;
  // Twenty-three single bits plus these nine fill exactly one 32-bit ULONG.
  ULONG Reserved : 9;
  ULONG Address;
  ULONG UINumber;
  // Indexed by SYSTEM_POWER_STATE, from PowerSystemUnspecified (0) to PowerSystemShutdown (6).
  DEVICE_POWER_STATE DeviceState[POWER_SYSTEM_MAXIMUM];
  SYSTEM_POWER_STATE SystemWake;
  DEVICE_POWER_STATE DeviceWake;
  ULONG D1Latency;
  ULONG D2Latency;
  ULONG D3Latency;
} DEVICE_CAPABILITIES, *PDEVICE_CAPABILITIES;

typedef struct _PNP_BUS_INFORMATION {
  GUID BusTypeGuid;
  INTERFACE_TYPE LegacyBusType;
  ULONG BusNumber;
} PNP_BUS_INFORMATION, *PPNP_BUS_INFORMATION;

typedef void (*PINTERFACE_REFERENCE)(PVOID context);
typedef void (*PINTERFACE_DEREFERENCE)(PVOID context);
// The common head of interfaces returned for IRP_MN_QUERY_INTERFACE. InterfaceReference and
// InterfaceDereference take Context and keep the provider alive while the interface is in use.
typedef struct _INTERFACE {
  USHORT Size;
  USHORT Version;
  PVOID Context;
  PINTERFACE_REFERENCE InterfaceReference;
  PINTERFACE_DEREFERENCE InterfaceDereference;
} INTERFACE, *PINTERFACE;

// Status and a pointer share storage. Information holds a byte count or, for requests such as
// device-relation queries, a pointer to the result.
typedef struct _IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef struct _IO_SECURITY_CONTEXT {
  PVOID SecurityQos;
  PVOID AccessState;  // the model's caller identity (see KernelModel.h)
  ACCESS_MASK DesiredAccess;
  ULONG FullCreateOptions;
} IO_SECURITY_CONTEXT, *PIO_SECURITY_CONTEXT;

// There is one stack location per driver in a stack, and MajorFunction with MinorFunction picks
// which Parameters member is meaningful.
typedef struct _IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      PIO_SECURITY_CONTEXT SecurityContext;
      ULONG Options;
      USHORT FileAttributes;
      USHORT ShareAccess;
      ULONG EaLength;
    } Create;
    // Pointer-aligned as the kernel's: internal requests' arguments overlay the lengths but
    // never the control code.
    struct {
      ULONG OutputBufferLength;
      // On a 64-bit build these three fields sit at offsets 0, 8 and 16 and Type3InputBuffer at
      // 24, the same slots as Others.Argument1 to Argument4. On a 32-bit build the alignment
      // changes nothing and the offsets are 0, 4, 8 and 12.
      alignas(sizeof(PVOID)) ULONG InputBufferLength;
      alignas(sizeof(PVOID)) ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      DEVICE_RELATION_TYPE Type;
    } QueryDeviceRelations;
    struct {
      const GUID* InterfaceType;
      USHORT Size;
      USHORT Version;
      PINTERFACE Interface;
      PVOID InterfaceSpecificData;
    } QueryInterface;
    struct {
      PDEVICE_CAPABILITIES Capabilities;
    } DeviceCapabilities;
    struct {
      BUS_QUERY_ID_TYPE IdType;
    } QueryId;
    struct {
      DEVICE_TEXT_TYPE DeviceTextType;
      ULONG LocaleId;
    } QueryDeviceText;
    struct {
      ULONG SystemContext;
      POWER_STATE_TYPE Type;
      POWER_STATE State;
      ULONG ShutdownType;
    } Power;
    struct {
      ULONG_PTR ProviderId;
      PVOID DataPath;
      ULONG BufferSize;
      PVOID Buffer;
    } WMI;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  // Set by the driver above in the location it hands down, and run as the request completes back
  // up through this location.
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
} IO_STACK_LOCATION, *PIO_STACK_LOCATION;

// FsContext and FsContext2 are free for the driver to tie its own state to one open handle.
struct _FILE_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  PVOID FsContext;
  PVOID FsContext2;
  PDEVICE_OBJECT ModelTarget;  // the model's: the top of the stack when it was opened
};

struct _MDL {
  PVOID MappedSystemVa;
  ULONG ByteCount;
  BOOLEAN Unmappable;  // the model's way to make a mapping fail
};
typedef enum _MM_PAGE_PRIORITY { LowPagePriority, NormalPagePriority = 16 } MM_PAGE_PRIORITY;
// In the kernel it returns NULL when the buffer cannot be mapped, which Unmappable provokes here,
// so callers check the result.
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);

// The kernel's IRP Cancel is a volatile BOOLEAN that a driver reads while another thread cancels
// the request; a volatile access to it is atomic there. Here each read and write of it is an
// atomic one, so ThreadSanitizer sees the ordering the kernel gives.
struct ModelVolatileBoolean {
  BOOLEAN value;
  // The conversion lets kernel-style code such as if (irp->Cancel) compile unchanged.
  operator BOOLEAN() const { return __atomic_load_n(&value, __ATOMIC_SEQ_CST); }
  ModelVolatileBoolean& operator=(BOOLEAN v) {
    // Returning the wrapper keeps chained assignments working.
    __atomic_store_n(&value, v, __ATOMIC_SEQ_CST);
    return *this;
  }
};

struct _IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    PVOID SystemBuffer;
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  // The number of locations the IRP was built with; CurrentLocation counts down as the IRP passes
  // to lower drivers.
  CHAR StackCount;
  CHAR CurrentLocation;
  ModelVolatileBoolean Cancel;
  KIRQL CancelIrql;
  PDRIVER_CANCEL CancelRoutine;
  PVOID UserBuffer;
  union {
    struct {
      // Scratch space for whichever driver currently owns the IRP. ListEntry lets that driver
      // queue the IRP on a LIST_ENTRY list, and CONTAINING_RECORD(entry, IRP,
      // Tail.Overlay.ListEntry) gets the IRP back.
      PVOID DriverContext[4];
      LIST_ENTRY ListEntry;
      // Points into the IRP's array of stack locations; lower drivers' locations lie at lower
      // addresses.
      PIO_STACK_LOCATION CurrentStackLocation;
    } Overlay;
  } Tail;
};

struct _DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT NextDevice;
  // The device attached directly above this one, or NULL at the top of the stack.
  PDEVICE_OBJECT AttachedDevice;
  ULONG Flags;
  ULONG Characteristics;
  // The driver-defined area of IoCreateDevice's extensionSize bytes.
  PVOID DeviceExtension;
  DEVICE_TYPE DeviceType;
  // The number of stack locations an IRP needs to reach this device and every device below it.
  CCHAR StackSize;
};

typedef struct _DRIVER_EXTENSION {
  PDRIVER_OBJECT DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

struct _DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;
  PDRIVER_EXTENSION DriverExtension;
  PDRIVER_UNLOAD DriverUnload;
  // Indexed by IRP_MJ_ code, from 0 to IRP_MJ_MAXIMUM_FUNCTION inclusive.
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) {
  return irp->Tail.Overlay.CurrentStackLocation;
}
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) {
  // The location one below the current one. The caller fills it before IoCallDriver passes the IRP
  // down, and it exists only when the IRP was built with enough locations; see StackSize.
  return irp->Tail.Overlay.CurrentStackLocation - 1;
}
void IoSkipCurrentIrpStackLocation(PIRP irp);
void IoCopyCurrentIrpStackLocationToNext(PIRP irp);
void IoSetCompletionRoutine(PIRP irp,
                            PIO_COMPLETION_ROUTINE routine,
                            PVOID context,
                            BOOLEAN onSuccess,
                            BOOLEAN onError,
                            BOOLEAN onCancel);
inline void IoMarkIrpPending(PIRP irp) {
  // Under the kernel's rules, a dispatch routine that returns STATUS_PENDING marks the request
  // this way before returning.
  IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}
// In the kernel, swaps the routine atomically and returns the previous one; a NULL result while
// clearing means cancellation has already claimed the routine.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine);
void IoAcquireCancelSpinLock(PKIRQL irql);
void IoReleaseCancelSpinLock(KIRQL irql);
BOOLEAN IoCancelIrp(PIRP irp);

#define IoCallDriver(d, i) IofCallDriver(d, i)
#define IoCompleteRequest(i, b) IofCompleteRequest(i, b)
NTSTATUS IofCallDriver(PDEVICE_OBJECT device, PIRP irp);
void IofCompleteRequest(PIRP irp, CCHAR boost);
// Power IRPs go down through PoCallDriver, and PoStartNextPowerIrp lets the next power IRP start.
NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp);
void PoStartNextPowerIrp(PIRP irp);
POWER_STATE PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state);

PIRP IoBuildSynchronousFsdRequest(ULONG major,
                                  PDEVICE_OBJECT device,
                                  PVOID buffer,
                                  ULONG length,
                                  PLARGE_INTEGER offset,
                                  PKEVENT event,
                                  PIO_STATUS_BLOCK status);
// Returns the top of the stack with a reference that the caller drops with ObDereferenceObject.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device);

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver,
                        ULONG extensionSize,
                        PUNICODE_STRING name,
                        DEVICE_TYPE type,
                        ULONG characteristics,
                        BOOLEAN exclusive,
                        PDEVICE_OBJECT* device);
void IoDeleteDevice(PDEVICE_OBJECT device);
// Returns the device that was on top before the attach, which is where the new device sends
// requests down, or NULL when attaching failed.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
void IoDetachDevice(PDEVICE_OBJECT target);
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT device,
                             DEVICE_REGISTRY_PROPERTY property,
                             ULONG bufferLength,
                             PVOID buffer,
                             PULONG resultLength);
// The link name comes back allocated and is released with RtlFreeUnicodeString; it is also the key
// that IoSetDeviceInterfaceState takes.
NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT pdo,
                                   const GUID* interfaceClass,
                                   PUNICODE_STRING reference,
                                   PUNICODE_STRING linkName);
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING linkName, BOOLEAN enable);
void IoInvalidateDeviceRelations(PDEVICE_OBJECT device, DEVICE_RELATION_TYPE type);

// WMI.
#define WMIREG_ACTION_REGISTER 1
#define WMIREG_ACTION_DEREGISTER 2
// Instances are named after the PDO passed back through the registration callback rather than by
// the driver.
#define WMIREG_FLAG_INSTANCE_PDO 0x00000020
NTSTATUS IoWMIRegistrationControl(PDEVICE_OBJECT device, ULONG action);

typedef enum _WMIENABLEDISABLECONTROL {
  WmiEventControl,
  WmiDataBlockControl
} WMIENABLEDISABLECONTROL;
// WmiSystemControl's verdict. IrpProcessed means the request was completed. IrpNotCompleted means
// it was handled but the caller must complete it. IrpNotWmi and IrpForward mean the request is
// passed down unchanged.
typedef enum _SYSCTL_IRP_DISPOSITION {
  IrpProcessed,
  IrpNotCompleted,
  IrpNotWmi,
  IrpForward
} SYSCTL_IRP_DISPOSITION,
    *PSYSCTL_IRP_DISPOSITION;
typedef struct _WMIGUIDREGINFO {
  LPCGUID Guid;
  ULONG InstanceCount;
  ULONG Flags;
} WMIGUIDREGINFO, *PWMIGUIDREGINFO;
typedef NTSTATUS(WMI_QUERY_REGINFO_CALLBACK)(PDEVICE_OBJECT,
                                             PULONG,
                                             PUNICODE_STRING,
                                             PUNICODE_STRING*,
                                             PUNICODE_STRING,
                                             PDEVICE_OBJECT*);
typedef WMI_QUERY_REGINFO_CALLBACK* PWMI_QUERY_REGINFO;
// In kernel order the ULONGs are the GUID index, the first instance index, the instance count and
// the bytes available; the PULONG receives each instance's length.
typedef NTSTATUS(
    WMI_QUERY_DATABLOCK_CALLBACK)(PDEVICE_OBJECT, PIRP, ULONG, ULONG, ULONG, PULONG, ULONG, PUCHAR);
typedef WMI_QUERY_DATABLOCK_CALLBACK* PWMI_QUERY_DATABLOCK;
typedef NTSTATUS(WMI_SET_DATABLOCK_CALLBACK)(PDEVICE_OBJECT, PIRP, ULONG, ULONG, ULONG, PUCHAR);
typedef WMI_SET_DATABLOCK_CALLBACK* PWMI_SET_DATABLOCK;
typedef NTSTATUS(
    WMI_SET_DATAITEM_CALLBACK)(PDEVICE_OBJECT, PIRP, ULONG, ULONG, ULONG, ULONG, PUCHAR);
typedef WMI_SET_DATAITEM_CALLBACK* PWMI_SET_DATAITEM;
typedef NTSTATUS(
    WMI_EXECUTE_METHOD_CALLBACK)(PDEVICE_OBJECT, PIRP, ULONG, ULONG, ULONG, ULONG, ULONG, PUCHAR);
typedef WMI_EXECUTE_METHOD_CALLBACK* PWMI_EXECUTE_METHOD;
typedef NTSTATUS(
    WMI_FUNCTION_CONTROL_CALLBACK)(PDEVICE_OBJECT, PIRP, ULONG, WMIENABLEDISABLECONTROL, BOOLEAN);
typedef WMI_FUNCTION_CONTROL_CALLBACK* PWMI_FUNCTION_CONTROL;
typedef struct _WMILIB_CONTEXT {
  // GuidList holds GuidCount entries, and the GUID index each callback receives is a position in
  // that list.
  ULONG GuidCount;
  PWMIGUIDREGINFO GuidList;
  PWMI_QUERY_REGINFO QueryWmiRegInfo;
  PWMI_QUERY_DATABLOCK QueryWmiDataBlock;
  PWMI_SET_DATABLOCK SetWmiDataBlock;
  PWMI_SET_DATAITEM SetWmiDataItem;
  PWMI_EXECUTE_METHOD ExecuteWmiMethod;
  PWMI_FUNCTION_CONTROL WmiFunctionControl;
} WMILIB_CONTEXT, *PWMILIB_CONTEXT;
NTSTATUS WmiCompleteRequest(PDEVICE_OBJECT device,
                            PIRP irp,
                            NTSTATUS status,
                            ULONG bufferUsed,
                            CCHAR boost);
NTSTATUS WmiSystemControl(PWMILIB_CONTEXT context,
                          PDEVICE_OBJECT device,
                          PIRP irp,
                          PSYSCTL_IRP_DISPOSITION disposition);

// Makes no copy: Buffer aliases src, which must outlive the string. Counts characters up to the
// terminator, so u"Bus" gives n 3, Length 6 and MaximumLength 8; a null src leaves Buffer null and
// both lengths 0.
inline void RtlInitUnicodeString(PUNICODE_STRING dst, PCWSTR src) {
  USHORT n = 0;
  while (src && src[n])
    ++n;
  dst->Buffer = (PWSTR)src;
  dst->Length = (USHORT)(n * sizeof(WCHAR));
  dst->MaximumLength = (USHORT)(dst->Length + (src ? sizeof(WCHAR) : 0));
}
