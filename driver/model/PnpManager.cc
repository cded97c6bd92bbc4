/*
 * Plays the plug-and-play manager for one driver under test. The constructor runs the driver
 * entry, and a model root driver answers at the bottom of the bus stack. AddRootDevice creates the
 * bus device object, calls AddDevice and starts it. When the driver calls
 * IoInvalidateDeviceRelations, Invalidate counts a pending enumeration, and a worker thread
 * queries the bus, removes children it no longer reports, and then queries and starts new ones.
 * RemoveBus and SurpriseRemoveBus take the stack down in the kernel's order, and WaitIdle lets a
 * test wait until every pending enumeration has run.
 */
#include "model/PnpManager.h"

#include <algorithm>
#include <cstring>

#include "model/ModelInternal.h"

namespace kmodel {
namespace {

// The manager that IoInvalidateDeviceRelations forwards to, set by the constructor and cleared by
// the destructor.
PnpManager* g_manager = nullptr;
const char16_t kRegistryPath[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\vhubdrv";

// Copies NUL-terminated strings up to and including the empty one that ends the list. "A", "B" and
// the ending empty string give five characters. Null gives an empty string.
std::u16string MultiSz(const WCHAR* p) {
  std::u16string out;
  if (!p)
    return out;
  for (;;) {
    size_t n = std::char_traits<char16_t>::length(p);
    out.append(p, n + 1);
    if (n == 0)
      break;
    p += n + 1;
  }
  return out;
}

// Default for every major function of both driver objects, so a request the driver does not handle
// is completed instead of left pending.
NTSTATUS InvalidRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

}  // namespace

PnpManager::PnpManager(DRIVER_INITIALIZE* entry) {
  g_manager = this;
  for (auto& f : driver_.MajorFunction)
    f = InvalidRequest;
  for (auto& f : rootDriver_.MajorFunction)
    f = InvalidRequest;
  // The extension is linked before the entry runs, since the entry stores AddDevice in it.
  driver_.DriverExtension = &driverExtension_;
  driverExtension_.DriverObject = &driver_;
  // The root driver handles only PnP, power and system control requests; everything else fails as
  // an invalid request.
  rootDriver_.MajorFunction[IRP_MJ_PNP] = &PnpManager::RootDispatch;
  rootDriver_.MajorFunction[IRP_MJ_POWER] = &PnpManager::RootDispatch;
  rootDriver_.MajorFunction[IRP_MJ_SYSTEM_CONTROL] = &PnpManager::RootDispatch;
  RtlInitUnicodeString(&registryPath_, kRegistryPath);
  entryStatus_ = entry(&driver_, &registryPath_);
  // The worker starts after the entry returns, so no enumeration overlaps driver initialisation.
  worker_ = std::thread([this] { Worker(); });
}

PnpManager::~PnpManager() {
  // The bus goes first, while the worker still handles what its removal asks for.
  WaitIdle();
  ForgetBus();
  {
    platform::MutexLock lock(&mutex_);
    // stopping_ is set and notified under the mutex, so the worker cannot miss it between checking
    // its predicate and sleeping.
    stopping_ = true;
    changed_.notify_all();
  }
  worker_.join();
  // Drops the references still held for recorded children.
  for (auto& c : children_)
    ObDereferenceObject(c.pdo);
  children_.clear();
  // DriverUnload runs only if the entry succeeded. Any device object the driver still has
  // afterwards is reported.
  if (NT_SUCCESS(entryStatus_) && driver_.DriverUnload)
    driver_.DriverUnload(&driver_);
  if (driver_.DeviceObject)
    ReportViolation("driver unloaded with device objects left");
  g_manager = nullptr;
}

void PnpManager::ForgetBus() {
  // Surprise removal happens only for a bus that is still attached and not yet removed. The root's
  // own device object is deleted in every case.
  if (busPdo_ && !busRemoved_) {
    // A test that leaves its bus in place: take the stack down as the system would at shutdown.
    if (!busRemoved_ && busPdo_->AttachedDevice)
      SurpriseRemoveBus();
  }
  if (busPdo_) {
    IoDeleteDevice(busPdo_);
    busPdo_ = nullptr;
  }
}

NTSTATUS PnpManager::RootDispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION loc = IoGetCurrentIrpStackLocation(irp);
  if (loc->MajorFunction == IRP_MJ_PNP) {
    switch (loc->MinorFunction) {
      case IRP_MN_START_DEVICE:
        // The status a test sets in lowerStartStatus_ becomes the lower driver's answer to start.
        irp->IoStatus.Status = g_manager->lowerStartStatus_;
        break;
      case IRP_MN_QUERY_STOP_DEVICE:
      case IRP_MN_CANCEL_STOP_DEVICE:
      case IRP_MN_STOP_DEVICE:
      case IRP_MN_QUERY_REMOVE_DEVICE:
      case IRP_MN_CANCEL_REMOVE_DEVICE:
      case IRP_MN_SURPRISE_REMOVAL:
      case IRP_MN_REMOVE_DEVICE:
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
      case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = loc->Parameters.DeviceCapabilities.Capabilities;
        // Indexed by system power state: unspecified stays unspecified, working maps to D0, the
        // first sleep state to D2, and every deeper state to D3.
        DEVICE_POWER_STATE map[POWER_SYSTEM_MAXIMUM] = {
            PowerDeviceUnspecified, PowerDeviceD0, PowerDeviceD2, PowerDeviceD3,
            PowerDeviceD3,          PowerDeviceD3, PowerDeviceD3};
        std::memcpy(caps->DeviceState, map, sizeof(map));
        caps->SystemWake = PowerSystemWorking;
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
      }
      // Other minor codes keep the status the sender set.
      default:
        break;
    }
  } else if (loc->MajorFunction == IRP_MJ_POWER) {
    // Power requests start the next power request and then complete with success. System control
    // requests keep their sender's status.
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = STATUS_SUCCESS;
  }
  NTSTATUS s = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return s;
}

NTSTATUS PnpManager::AddRootDevice(const std::u16string& hardwareId) {
  NTSTATUS s =
      IoCreateDevice(&rootDriver_, 0, nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &busPdo_);
  if (!NT_SUCCESS(s))
    return s;
  // The root clears its own initialising flag, as a bus driver does for device objects it creates.
  busPdo_->Flags &= ~DO_DEVICE_INITIALIZING;
  std::u16string ids = hardwareId;
  // Two terminators: one ends the ID, the other ends the list.
  ids.push_back(0);
  ids.push_back(0);
  SetHardwareIds(busPdo_, ids);
  s = driverExtension_.AddDevice(&driver_, busPdo_);
  if (!NT_SUCCESS(s))
    return s;
  // AddDevice must clear the initialising flag of the device object it attached.
  if (busPdo_->AttachedDevice && (busPdo_->AttachedDevice->Flags & DO_DEVICE_INITIALIZING)) {
    ReportViolation("AddDevice left its device object initialising");
  }
  return SendPnp(busPdo_, IRP_MN_START_DEVICE);
}

PDEVICE_OBJECT PnpManager::busTop() const {
  return busPdo_ ? busPdo_->AttachedDevice : nullptr;
}

NTSTATUS PnpManager::SendPnp(PDEVICE_OBJECT device,
                             UCHAR minor,
                             const std::function<void(PIO_STACK_LOCATION)>& setup,
                             ULONG_PTR* information) {
  PIRP irp = AllocateStackIrp(device, IRP_MJ_PNP, minor);
  // setup fills the next stack location, which the receiving driver sees as current.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  if (setup)
    setup(next);
  NTSTATUS s = SendAndWait(device, irp);
  // Information is read before FreeIrp releases the request.
  if (information)
    *information = irp->IoStatus.Information;
  FreeIrp(irp);
  return s;
}

NTSTATUS PnpManager::SendPower(PDEVICE_OBJECT device,
                               UCHAR minor,
                               POWER_STATE_TYPE type,
                               POWER_STATE state) {
  PIRP irp = AllocateStackIrp(device, IRP_MJ_POWER, minor);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->Parameters.Power.Type = type;
  next->Parameters.Power.State = state;
  NTSTATUS s = SendAndWait(device, irp);
  FreeIrp(irp);
  return s;
}

void PnpManager::Invalidate(PDEVICE_OBJECT pdo, DEVICE_RELATION_TYPE type) {
  // Only the bus's own BusRelations are known; anything else is reported and ignored.
  if (pdo != busPdo_ || type != BusRelations) {
    ReportViolation("IoInvalidateDeviceRelations for an unknown device or relation");
    return;
  }
  platform::MutexLock lock(&mutex_);
  // Each call adds one enumeration, so several calls before the worker wakes lead to as many
  // enumerations.
  ++pending_;
  changed_.notify_all();
}

bool PnpManager::WaitIdle(uint32_t timeoutMs) {
  platform::MutexLock lock(&mutex_);
  // Returns false if enumerations are still pending after timeoutMs.
  return lock.WaitFor(&changed_, std::chrono::milliseconds(timeoutMs),
                      [this]() REQUIRES(mutex_) { return pending_ == 0; });
}

std::vector<PnpManager::Child> PnpManager::Children() {
  platform::MutexLock lock(&mutex_);
  return children_;
}

void PnpManager::Worker() {
  platform::MutexLock lock(&mutex_);
  for (;;) {
    // Sleeps until there is work or the destructor stops it. Stopping wins over pending work.
    lock.Wait(&changed_, [this]() REQUIRES(mutex_) { return stopping_ || pending_ > 0; });
    if (stopping_)
      return;
    // The mutex is released while enumerating, since the requests it sends can reach Invalidate
    // and Children, which both take it.
    lock.Unlock();
    // After a bus removal, the pending count is still used up but nothing is sent.
    if (!busRemoved_)
      Enumerate();
    lock.Lock();
    --pending_;
    changed_.notify_all();
  }
}

std::u16string PnpManager::QueryText(PDEVICE_OBJECT pdo, UCHAR minor, ULONG type) {
  ULONG_PTR info = 0;
  NTSTATUS s = SendPnp(
      pdo, minor,
      [&](PIO_STACK_LOCATION loc) {
        if (minor == IRP_MN_QUERY_ID) {
          loc->Parameters.QueryId.IdType = static_cast<BUS_QUERY_ID_TYPE>(type);
        } else {
          loc->Parameters.QueryDeviceText.DeviceTextType = static_cast<DEVICE_TEXT_TYPE>(type);
          loc->Parameters.QueryDeviceText.LocaleId = 0x409;
        }
      },
      &info);
  // A failure or null answer gives empty text. Otherwise the driver's pool buffer is copied and
  // then freed here.
  if (!NT_SUCCESS(s) || !info)
    return u"";
  auto* text = reinterpret_cast<WCHAR*>(info);
  // Hardware and compatible IDs are lists and keep their inner terminators; other answers stop at
  // the first NUL.
  bool list =
      minor == IRP_MN_QUERY_ID && (type == BusQueryHardwareIDs || type == BusQueryCompatibleIDs);
  std::u16string out = list ? MultiSz(text) : std::u16string(text);
  ExFreePool(text);
  return out;
}

void PnpManager::Enumerate() {
  ULONG_PTR info = 0;
  NTSTATUS s = SendPnp(
      busPdo_, IRP_MN_QUERY_DEVICE_RELATIONS,
      [](PIO_STACK_LOCATION loc) { loc->Parameters.QueryDeviceRelations.Type = BusRelations; },
      &info);
  std::vector<PDEVICE_OBJECT> reported;
  if (NT_SUCCESS(s) && info) {
    auto* relations = reinterpret_cast<PDEVICE_RELATIONS>(info);
    // Each reported device object carries a reference, which passes to this code; the list buffer
    // itself is freed.
    reported.assign(relations->Objects, relations->Objects + relations->Count);
    ExFreePool(relations);
  }
  std::vector<Child> current = Children();
  // Children no longer reported go first, as the kernel removes before it starts.
  for (auto& c : current) {
    if (std::find(reported.begin(), reported.end(), c.pdo) != reported.end())
      continue;
    // The removal is sent before the child leaves children_, and without the mutex held.
    RemoveChild(c.pdo, NT_SUCCESS(c.startStatus));
    platform::MutexLock lock(&mutex_);
    children_.erase(std::remove_if(children_.begin(), children_.end(),
                                   [&](const Child& x) { return x.pdo == c.pdo; }),
                    children_.end());
  }
  for (PDEVICE_OBJECT pdo : reported) {
    bool known =
        std::any_of(current.begin(), current.end(), [&](const Child& c) { return c.pdo == pdo; });
    if (known) {
      // Already known, so the extra reference from this report is dropped.
      ObDereferenceObject(pdo);
      continue;
    }
    Child c;
    c.pdo = pdo;  // keeps the reference of the relations list
    c.deviceId = QueryText(pdo, IRP_MN_QUERY_ID, BusQueryDeviceID);
    c.hardwareIds = QueryText(pdo, IRP_MN_QUERY_ID, BusQueryHardwareIDs);
    c.compatibleIds = QueryText(pdo, IRP_MN_QUERY_ID, BusQueryCompatibleIDs);
    c.instanceId = QueryText(pdo, IRP_MN_QUERY_ID, BusQueryInstanceID);
    c.description = QueryText(pdo, IRP_MN_QUERY_DEVICE_TEXT, DeviceTextDescription);
    c.location = QueryText(pdo, IRP_MN_QUERY_DEVICE_TEXT, DeviceTextLocationInformation);
    ULONG_PTR businfo = 0;
    // Any bus information answer is freed unread.
    if (NT_SUCCESS(SendPnp(pdo, IRP_MN_QUERY_BUS_INFORMATION, {}, &businfo)) && businfo) {
      ExFreePool(reinterpret_cast<PVOID>(businfo));
    }
    // The start status later decides whether removal sends surprise removal first.
    c.startStatus = SendPnp(pdo, IRP_MN_START_DEVICE);
    platform::MutexLock lock(&mutex_);
    children_.push_back(c);
  }
}

void PnpManager::RemoveChild(PDEVICE_OBJECT pdo, bool started) {
  // Surprise removal goes only to a child whose start succeeded; removal and the dropped reference
  // happen in every case.
  if (started)
    SendPnp(pdo, IRP_MN_SURPRISE_REMOVAL);
  SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
  ObDereferenceObject(pdo);
}

NTSTATUS PnpManager::RemoveBus() {
  WaitIdle();
  std::vector<Child> current = Children();
  // Every child is asked first, then the bus. If the bus refuses, the cancel goes to the bus and
  // then to each child, and the refusal is returned.
  for (auto& c : current)
    SendPnp(c.pdo, IRP_MN_QUERY_REMOVE_DEVICE);
  NTSTATUS s = SendPnp(busPdo_, IRP_MN_QUERY_REMOVE_DEVICE);
  if (!NT_SUCCESS(s)) {
    SendPnp(busPdo_, IRP_MN_CANCEL_REMOVE_DEVICE);
    for (auto& c : current)
      SendPnp(c.pdo, IRP_MN_CANCEL_REMOVE_DEVICE);
    return s;
  }
  // Set before the removals, so any enumeration the worker runs afterwards sends nothing to the
  // bus.
  busRemoved_ = true;
  for (auto& c : current) {
    SendPnp(c.pdo, IRP_MN_REMOVE_DEVICE);
  }
  SendPnp(busPdo_, IRP_MN_REMOVE_DEVICE);
  platform::MutexLock lock(&mutex_);
  // References are dropped only after every child and the bus were sent their removal.
  for (auto& c : children_)
    ObDereferenceObject(c.pdo);
  children_.clear();
  return s;
}

void PnpManager::SurpriseRemoveBus() {
  WaitIdle();
  // Marks the bus removed at once. Then: surprise removal to started children, then to the bus;
  // removal to every child; references dropped; and the bus removed last.
  busRemoved_ = true;
  std::vector<Child> current = Children();
  for (auto& c : current) {
    if (NT_SUCCESS(c.startStatus))
      SendPnp(c.pdo, IRP_MN_SURPRISE_REMOVAL);
  }
  SendPnp(busPdo_, IRP_MN_SURPRISE_REMOVAL);
  for (auto& c : current)
    SendPnp(c.pdo, IRP_MN_REMOVE_DEVICE);
  {
    platform::MutexLock lock(&mutex_);
    for (auto& c : children_)
      ObDereferenceObject(c.pdo);
    children_.clear();
  }
  SendPnp(busPdo_, IRP_MN_REMOVE_DEVICE);
}

}  // namespace kmodel

void IoInvalidateDeviceRelations(PDEVICE_OBJECT device, DEVICE_RELATION_TYPE type) {
  kmodel::CheckIrql(DISPATCH_LEVEL, "IoInvalidateDeviceRelations");
  // Without a live manager the call is ignored after the level check.
  if (kmodel::g_manager)
    kmodel::g_manager->Invalidate(device, type);
}
