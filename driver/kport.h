// The kernel interfaces of the bus driver's core.
//
// The core is written in a kernel-safe subset of C++ (no exceptions, no RTTI, no standard
// library, no global constructors, memory only from pool) against the Windows Driver Model's own
// names. Two builds provide them: the real WDM headers (KPORT_WDM, the Windows build) and the
// user-space model of the kernel (model/wdm_model.h) that the tests on Linux run the core on.
//
// Beyond the WDM names, the core uses the few routines declared below, each written once per
// build: in the Windows build they need structured exception handling or routines that
// mingw-w64 lacks; in the model they are where user memory and caller identity are simulated.
#pragma once

#ifdef KPORT_WDM
// The order matters: each header needs the ones before it.
// clang-format off
#include <ntddk.h>
#include <wdm.h>
#include <wmilib.h>
#include <wmistr.h>
extern "C" {  // usbdlib.h declares USBD's routines without C linkage
#include <usb.h>
#include <usbdlib.h>
#include <usbbusif.h>
#include <usbioctl.h>
}
// clang-format on
#define KP_TEXT(s) L##s
#else
#include "model/usb_model.h"
#include "model/wdm_model.h"  // first: the USB definitions build on it
#define KP_TEXT(s) u##s
#endif

// Copies len bytes from an address of the requesting process (mode UserMode) or of the kernel
// (KernelMode, a plain copy). A user address is probed and read inside an exception handler:
// an invalid or faulting range gives the fault's status (STATUS_ACCESS_VIOLATION) and the bytes
// before the fault may have been copied. Passive or APC level only.
NTSTATUS KpCopyFromUser(void* dst, const void* src, SIZE_T len, KPROCESSOR_MODE mode);

// As KpCopyFromUser, towards an address of the requesting process.
NTSTATUS KpCopyToUser(void* dst, const void* src, SIZE_T len, KPROCESSOR_MODE mode);

// Creates an unnamed-in-practice device object (an auto-generated name), secure-open, with the
// fixed access rules of a child: SYSTEM all access; administrators, everyone and restricted code
// read, write and execute. classGuid names the device class the rules are filed under.
NTSTATUS KpCreateSecureDevice(PDRIVER_OBJECT driver,
                              ULONG extensionSize,
                              DEVICE_TYPE type,
                              ULONG characteristics,
                              const GUID* classGuid,
                              PDEVICE_OBJECT* device);

// True when the create request's caller is the local system account or an administrator.
// Called only with an IRP_MJ_CREATE request, at passive level.
BOOLEAN KpCreatorIsPrivileged(PIRP createIrp);

// Releases the semaphore by one unless that would pass its limit (the kernel would raise an
// exception there); true when it was released. Up to dispatch level.
BOOLEAN KpReleaseSemaphoreBounded(PKSEMAPHORE semaphore);
