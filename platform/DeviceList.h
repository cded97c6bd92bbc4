// The machine's devices as the device installer sees them (SetupDiGetClassDevsW with
// DIGCF_ALLCLASSES | DIGCF_PRESENT, SetupDiEnumDeviceInfo, SetupDiGetDevicePropertyW,
// SetupDiGetDeviceRegistryPropertyW, CM_Get_Device_IDW and CM_Get_DevNode_Status), kept under
// the platform root so that installers, drivers' tests and probes share them.
//
// Each device is a file devices/<name>.device: its instance id, whether it is present, its node
// status and problem number (or that the status cannot be read), and its properties as raw typed
// bytes, as Windows returns them (texts UTF-16LE with a NUL, string lists ending in an empty
// string). A list is a snapshot taken when it is made, in the order of the file names; a device
// file that cannot be read makes the enumeration fail at its place with 13 (ERROR_INVALID_DATA).
// When "devices" under the platform root is not a folder, no list can be made.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// DEVPROPKEY: a property set and an id within it.
struct DevicePropertyKey {
  std::string fmtid;  // "{a45c254e-df1c-4efd-8020-67d146a850e0}"
  uint32_t pid;
  std::string Text() const { return fmtid + "," + std::to_string(pid); }
};

extern const DevicePropertyKey kDevPKeyDeviceHardwareIds;
extern const DevicePropertyKey kDevPKeyDeviceDriverProvider;
extern const DevicePropertyKey kDevPKeyDeviceDriverVersion;
extern const DevicePropertyKey kDevPKeyDeviceProblemStatus;

// Property types (DEVPROP_TYPE_*).
constexpr uint32_t kDevPropTypeUint32 = 0x07;
constexpr uint32_t kDevPropTypeString = 0x12;
constexpr uint32_t kDevPropTypeNtStatus = 0x15;
constexpr uint32_t kDevPropTypeStringList = 0x2012;

// Registry properties (SPDRP_*).
constexpr uint32_t kSpdrpService = 0x04;

// Node status bits (DN_*) and problem numbers (CM_PROB_*).
constexpr uint32_t kDnStarted = 0x00000008;
constexpr uint32_t kDnHasProblem = 0x00000400;
constexpr uint32_t kDnWillBeRemoved = 0x00040000;
constexpr uint32_t kCmProbFailedAdd = 31;
constexpr uint32_t kStatusDeviceAlreadyAttached = 0xC0000038;

constexpr uint32_t kErrorNotFound = 1168;  // ERROR_NOT_FOUND: no such property

// What a device file holds.
struct DeviceRecord {
  std::string instanceId;
  bool present = true;
  bool statusReadable = true;
  uint32_t status = kDnStarted;
  uint32_t problem = 0;
  struct Property {
    uint32_t type;
    std::vector<uint8_t> data;
  };
  std::map<std::string, Property> properties;       // by DevicePropertyKey::Text()
  std::map<uint32_t, Property> registryProperties;  // by SPDRP number (type is a REG_* type)
};

class DeviceList {
 public:
  // The present devices of all classes; null with the last error when the list cannot be made.
  static std::unique_ptr<DeviceList> PresentDevices();

  // Whether device `index` exists; false with 259 (ERROR_NO_MORE_ITEMS) past the end, 13 for a
  // device that cannot be read.
  bool Enum(uint32_t index) const;

  // A property into a buffer of bufferSize bytes (SetupDiGetDevicePropertyW): *requiredSize and
  // *type are always set when the property exists; false with 122 when the buffer is too small
  // (a size query passes 0), 1168 when the device has no such property, 13/259 as Enum.
  bool GetProperty(uint32_t index,
                   const DevicePropertyKey& key,
                   uint32_t* type,
                   uint8_t* buffer,
                   uint32_t bufferSize,
                   uint32_t* requiredSize) const;
  bool GetRegistryProperty(uint32_t index,
                           uint32_t property,
                           uint32_t* regType,
                           uint8_t* buffer,
                           uint32_t bufferSize,
                           uint32_t* requiredSize) const;

  bool GetInstanceId(uint32_t index, std::string* id) const;
  // False with 13 when the device's status cannot be read.
  bool GetStatus(uint32_t index, uint32_t* status, uint32_t* problem) const;

  // Writes or replaces device file <name>; removes it. For installers and tests.
  static bool WriteDevice(const std::string& name, const DeviceRecord& record);
  static bool RemoveDevice(const std::string& name);

  // A device file's text, and back; false for text that is not one.
  static std::string FormatRecord(const DeviceRecord& record);
  static bool ParseRecord(const std::string& text, DeviceRecord* record);

 private:
  DeviceList() = default;
  const DeviceRecord* At(uint32_t index) const;

  std::vector<std::unique_ptr<DeviceRecord>> devices_;  // null: unreadable
};

}  // namespace platform
