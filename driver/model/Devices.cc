// Device objects and stacks, device interfaces, device properties, power state records, and the
// model's forms of the port routines for secure device creation and the caller check.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "model/ModelInternal.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace kmodel {
namespace {

// One registered device interface: the device that registered it, its interface class, and whether
// it is currently enabled. DeviceRecords files each entry under its generated link name.
struct InterfaceEntry {
  PDEVICE_OBJECT pdo;
  GUID cls;
  bool enabled;
};

// What the model keeps of devices: interfaces, power states and hardware IDs; the lock also
// guards the device objects' links, which lie in the kernel's structures unannotated.
struct DeviceRecords {
  platform::Mutex lock;
  // Keyed by link name. Registering the same device and class again finds the existing entry, so
  // each pair has one name.
  std::map<std::u16string, InterfaceEntry> interfaces GUARDED_BY(lock);
  // Only devices that went through PoSetPowerState have an entry. PowerStateOf reports every other
  // device as PowerDeviceUnspecified.
  std::map<PDEVICE_OBJECT, DEVICE_POWER_STATE> powerStates GUARDED_BY(lock);
  // Hardware IDs of each device, as given to SetHardwareIds. This is the only property
  // IoGetDeviceProperty can answer.
  std::map<PDEVICE_OBJECT, std::u16string> hardwareIds GUARDED_BY(lock);
  // One-shot failure. The next call that enables an interface returns this status instead of
  // enabling, and the value then goes back to STATUS_SUCCESS.
  NTSTATUS failEnable GUARDED_BY(lock) = STATUS_SUCCESS;
  // Counter for generated link names. Names are never reused, even after their device is deleted.
  int nextInterface GUARDED_BY(lock) = 0;
};
// A function-local static, so the records are constructed on first use, whichever translation unit
// calls first.
DeviceRecords& Records() {
  static DeviceRecords r;
  return r;
}

// Pool tag of the link-name buffers that IoRegisterDeviceInterface hands to its callers.
constexpr ULONG kModelTag = 0x4d6c644b;  // "KdlM"

}  // namespace

std::vector<PDEVICE_OBJECT> EnabledInterfaces(const GUID& interfaceClass) {
  kmodel::DeviceRecords& records = kmodel::Records();
  platform::MutexLock lock(&records.lock);
  std::vector<PDEVICE_OBJECT> out;
  for (auto& [name, e] : records.interfaces) {
    if (e.enabled && IsEqualGUID(e.cls, interfaceClass))
      out.push_back(e.pdo);
  }
  return out;
}

// Arms the one-shot failure for the next enable. Passing STATUS_SUCCESS disarms it.
void FailNextInterfaceEnable(NTSTATUS status) {
  kmodel::DeviceRecords& records = kmodel::Records();
  platform::MutexLock lock(&records.lock);
  records.failEnable = status;
}

// Uses find rather than operator[] so that the query never creates a record.
DEVICE_POWER_STATE PowerStateOf(PDEVICE_OBJECT device) {
  kmodel::DeviceRecords& records = kmodel::Records();
  platform::MutexLock lock(&records.lock);
  auto it = records.powerStates.find(device);
  return it == records.powerStates.end() ? PowerDeviceUnspecified : it->second;
}

// Replaces any earlier value. The string is kept whole, embedded and trailing nulls included, and
// IoGetDeviceProperty returns exactly these characters.
void SetHardwareIds(PDEVICE_OBJECT pdo, const std::u16string& multiSz) {
  kmodel::DeviceRecords& records = kmodel::Records();
  platform::MutexLock lock(&records.lock);
  records.hardwareIds[pdo] = multiSz;
}

}  // namespace kmodel

using kmodel::ReportViolation;

// The name and exclusive arguments are ignored. Header and extension share one zeroed allocation,
// which the callback registered below frees.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver,
                        ULONG extensionSize,
                        PUNICODE_STRING,
                        DEVICE_TYPE type,
                        ULONG characteristics,
                        BOOLEAN,
                        PDEVICE_OBJECT* device) {
  kmodel::CheckIrql(PASSIVE_LEVEL, "IoCreateDevice");
  // Rounds the header up to a multiple of 16 so the extension that follows starts 16-byte aligned;
  // for example a 200-byte header gives 215 & ~15 = 208.
  size_t head = (sizeof(DEVICE_OBJECT) + 15) & ~size_t(15);
  auto* mem = static_cast<uint8_t*>(std::calloc(1, head + extensionSize));
  auto* d = reinterpret_cast<PDEVICE_OBJECT>(mem);
  d->Type = 3;
  d->DriverObject = driver;
  d->Flags = DO_DEVICE_INITIALIZING;
  d->Characteristics = characteristics;
  d->DeviceExtension = extensionSize ? mem + head : nullptr;
  d->DeviceType = type;
  // A device alone on its stack needs one location. IoAttachDeviceToDeviceStack raises this when
  // the device is attached to a stack.
  d->StackSize = 1;
  {
    kmodel::DeviceRecords& records = kmodel::Records();
    platform::MutexLock lock(&records.lock);
    // The new device is pushed onto the front of the driver's list under the records lock, the
    // same lock IoDeleteDevice holds while it walks this list.
    d->NextDevice = driver->DeviceObject;
    driver->DeviceObject = d;
  }
  // The cleanup drops the device's power state and hardware ID records. Its interface entries stay
  // in the map; IoDeleteDevice only disables them.
  kmodel::RegisterObject(d, kmodel::ObjectKind::kDevice, [d] {
    {
      kmodel::DeviceRecords& records = kmodel::Records();
      platform::MutexLock lock(&records.lock);
      records.powerStates.erase(d);
      records.hardwareIds.erase(d);
    }
    std::free(d);
  });
  *device = d;
  return STATUS_SUCCESS;
}

// Unlinks the device from its driver's list, disables its interfaces and drops the reference taken
// at creation. A device that is not in the list is reported as deleted twice, and no reference is
// dropped for it.
void IoDeleteDevice(PDEVICE_OBJECT device) {
  kmodel::CheckIrql(PASSIVE_LEVEL, "IoDeleteDevice");
  {
    kmodel::DeviceRecords& records = kmodel::Records();
    platform::MutexLock lock(&records.lock);
    // Walking a pointer to each link lets the list head and the inner links be unlinked by the
    // same assignment.
    PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject;
    while (*link && *link != device)
      link = &(*link)->NextDevice;
    if (!*link) {
      ReportViolation("device object deleted twice");
      return;
    }
    *link = device->NextDevice;
    // An attached device is reported, but the deletion still goes ahead.
    if (device->AttachedDevice)
      ReportViolation("device object deleted while a device is attached");
    for (auto& [name, e] : records.interfaces) {
      if (e.pdo == device)
        e.enabled = false;
    }
  }
  ObDereferenceObject(device);
}

// Attaches source above the current top of target's stack and returns that top, the device source
// should pass its requests down to. The new StackSize is one more than the top's: a top with
// StackSize 2 gives source 3, one location for each driver.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  kmodel::DeviceRecords& records = kmodel::Records();
  platform::MutexLock lock(&records.lock);
  PDEVICE_OBJECT top = target;
  while (top->AttachedDevice)
    top = top->AttachedDevice;
  top->AttachedDevice = source;
  source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  return top;
}

// The link is cleared even when nothing was attached, after the violation is reported.
void IoDetachDevice(PDEVICE_OBJECT target) {
  kmodel::DeviceRecords& records = kmodel::Records();
  platform::MutexLock lock(&records.lock);
  if (!target->AttachedDevice)
    ReportViolation("IoDetachDevice with nothing attached");
  target->AttachedDevice = nullptr;
}

// The top is found under the lock, but its reference is taken after the lock is released. The
// caller owns that reference and must drop it with ObDereferenceObject.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device) {
  PDEVICE_OBJECT top;
  {
    kmodel::DeviceRecords& records = kmodel::Records();
    platform::MutexLock lock(&records.lock);
    top = device;
    while (top->AttachedDevice)
      top = top->AttachedDevice;
  }
  ObReferenceObject(top);
  return top;
}

// Answers only DevicePropertyHardwareID for devices given IDs through SetHardwareIds; every other
// case is STATUS_INVALID_PARAMETER. *resultLength gets the needed size even when the buffer is too
// small, so a caller can ask for the size first. For example "A\0B\0\0" is 5 characters, 10 bytes.
NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT device,
                             DEVICE_REGISTRY_PROPERTY property,
                             ULONG bufferLength,
                             PVOID buffer,
                             PULONG resultLength) {
  kmodel::CheckIrql(PASSIVE_LEVEL, "IoGetDeviceProperty");
  std::u16string value;
  {
    kmodel::DeviceRecords& records = kmodel::Records();
    platform::MutexLock lock(&records.lock);
    auto it = records.hardwareIds.find(device);
    if (property != DevicePropertyHardwareID || it == records.hardwareIds.end()) {
      return STATUS_INVALID_PARAMETER;
    }
    value = it->second;
  }
  ULONG bytes = static_cast<ULONG>(value.size() * sizeof(WCHAR));
  *resultLength = bytes;
  if (bufferLength < bytes)
    return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(buffer, value.data(), bytes);
  return STATUS_SUCCESS;
}

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT pdo,
                                   const GUID* interfaceClass,
                                   PUNICODE_STRING,
                                   PUNICODE_STRING linkName) {
  kmodel::CheckIrql(PASSIVE_LEVEL, "IoRegisterDeviceInterface");
  std::u16string name;
  {
    kmodel::DeviceRecords& records = kmodel::Records();
    platform::MutexLock lock(&records.lock);
    for (auto& [n, e] : records.interfaces) {
      if (e.pdo == pdo && IsEqualGUID(e.cls, *interfaceClass))
        name = n;
    }
    if (name.empty()) {
      // The text is built only from ASCII characters and digits, so widening each char to a UTF-16
      // unit keeps it unchanged.
      std::string text = "\\??\\model#" + std::to_string(records.nextInterface++);
      name.assign(text.begin(), text.end());
      records.interfaces[name] = kmodel::InterfaceEntry{pdo, *interfaceClass, false};
    }
  }
  size_t bytes = name.size() * sizeof(WCHAR);
  auto* buffer = static_cast<PWSTR>(
      ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), kmodel::kModelTag));
  if (!buffer)
    return STATUS_INSUFFICIENT_RESOURCES;
  // Copies one unit more than Length, so the null terminator is copied too.
  std::memcpy(buffer, name.c_str(), bytes + sizeof(WCHAR));
  linkName->Buffer = buffer;
  linkName->Length = static_cast<USHORT>(bytes);
  linkName->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  return STATUS_SUCCESS;
}

// Matches the link by its Length, not by a terminator. A null buffer or an unknown link gives
// STATUS_INVALID_PARAMETER. The armed failure is used only by an enable; a disable of a known link
// always succeeds.
NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING linkName, BOOLEAN enable) {
  kmodel::CheckIrql(PASSIVE_LEVEL, "IoSetDeviceInterfaceState");
  kmodel::DeviceRecords& records = kmodel::Records();
  platform::MutexLock lock(&records.lock);
  if (!linkName->Buffer)
    return STATUS_INVALID_PARAMETER;
  std::u16string name(linkName->Buffer, linkName->Length / sizeof(WCHAR));
  auto it = records.interfaces.find(name);
  if (it == records.interfaces.end())
    return STATUS_INVALID_PARAMETER;
  if (enable && records.failEnable != STATUS_SUCCESS) {
    NTSTATUS s = records.failEnable;
    records.failEnable = STATUS_SUCCESS;
    return s;
  }
  it->second.enabled = enable != FALSE;
  return STATUS_SUCCESS;
}

// Records device power states only, and returns the state each device had before. For any other
// type it records nothing and returns a zeroed POWER_STATE. The first call for a device creates
// its entry through operator[], so the old state returned is value-initialized.
POWER_STATE PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state) {
  kmodel::DeviceRecords& records = kmodel::Records();
  platform::MutexLock lock(&records.lock);
  POWER_STATE old{};
  if (type == DevicePowerState) {
    old.DeviceState = records.powerStates[device];
    records.powerStates[device] = state.DeviceState;
  }
  return old;
}

// The model ignores the class GUID and applies no access rules. The device only gets an
// automatically generated name.
NTSTATUS KpCreateSecureDevice(PDRIVER_OBJECT driver,
                              ULONG extensionSize,
                              DEVICE_TYPE type,
                              ULONG characteristics,
                              const GUID*,
                              PDEVICE_OBJECT* device) {
  return IoCreateDevice(driver, extensionSize, nullptr, type,
                        characteristics | FILE_AUTOGENERATED_DEVICE_NAME, FALSE, device);
}

// The caller's identity is the Process that OpenDevice stores in the security context's
// AccessState. A missing context or process counts as unprivileged, and a request that is not a
// create is reported and answered FALSE.
BOOLEAN KpCreatorIsPrivileged(PIRP createIrp) {
  PIO_STACK_LOCATION loc = IoGetCurrentIrpStackLocation(createIrp);
  if (loc->MajorFunction != IRP_MJ_CREATE) {
    ReportViolation("caller check on a request that is not a create");
    return FALSE;
  }
  PIO_SECURITY_CONTEXT sc = loc->Parameters.Create.SecurityContext;
  auto* process = sc ? static_cast<kmodel::Process*>(sc->AccessState) : nullptr;
  return process && process->privileged();
}
