/*
 * Keeps a device table as one text file per device under the platform root and serves it in the
 * shape of the device installer calls. PresentDevices reads every .device file in name order into
 * a snapshot. A file that cannot be read or parsed keeps a null slot, and records marked not
 * present are dropped. Each getter finds its slot by index through At, which sets the error past
 * the end or at a null slot. FormatRecord and ParseRecord convert records to and from key=value
 * lines, which WriteDevice and RemoveDevice store or delete.
 */
#include "platform/DeviceList.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/LastError.h"
#include "platform/PlatformRoot.h"
#include "platform/SmallFile.h"

namespace platform {

const DevicePropertyKey kDevPKeyDeviceHardwareIds = {"{a45c254e-df1c-4efd-8020-67d146a850e0}", 3};
const DevicePropertyKey kDevPKeyDeviceDriverProvider = {"{a8b865dd-2e3d-4094-ad97-e593a70c75d6}",
                                                        9};
const DevicePropertyKey kDevPKeyDeviceDriverVersion = {"{a8b865dd-2e3d-4094-ad97-e593a70c75d6}", 3};
const DevicePropertyKey kDevPKeyDeviceProblemStatus = {"{4340a6c5-93fa-4706-972c-7b648008a5a7}",
                                                       12};

namespace {

bool HexData(const std::string& text, std::vector<uint8_t>* data) {
  std::string bytes;
  if (!HexBytes(text, &bytes))
    return false;
  data->assign(bytes.begin(), bytes.end());
  return true;
}

bool ParseNumber(const std::string& text, uint32_t* value) {
  // Plain decimal only: no sign and no spaces. At most 10 digits keeps strtoull from overflowing,
  // and the range check then fits uint32: "4294967295" passes, "4294967296" fails.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (v > 0xFFFFFFFFull)
    return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

// "<key> <type> <hex>" of a property line.
bool ParseProperty(const std::string& text, std::string* key, DeviceRecord::Property* property) {
  // The key ends at the first space and the type at the second; everything after the second space
  // is the hex data.
  const size_t a = text.find(' ');
  const size_t b = a == std::string::npos ? a : text.find(' ', a + 1);
  // An empty key (a leading space) or fewer than two spaces makes the line invalid.
  if (b == std::string::npos || a == 0)
    return false;
  *key = text.substr(0, a);
  return ParseNumber(text.substr(a + 1, b - a - 1), &property->type) &&
         HexData(text.substr(b + 1), &property->data);
}

bool ValidName(const std::string& name) {
  // A name cannot be empty, be longer than 200 characters, start with a dot, or hold a slash or
  // backslash, so <name>.device stays a single file directly inside the devices folder.
  return !name.empty() && name.size() <= 200 && name[0] != '.' &&
         name.find_first_of("/\\") == std::string::npos;
}

bool Copy(const DeviceRecord::Property& p,
          uint32_t* type,
          uint8_t* buffer,
          uint32_t bufferSize,
          uint32_t* requiredSize) {
  *type = p.type;
  *requiredSize = static_cast<uint32_t>(p.data.size());
  // A null buffer is allowed only for empty data. For example, 10 bytes of data with bufferSize 0
  // sets *requiredSize to 10 and fails with 122, which is how a size query works.
  if (bufferSize < p.data.size() || (buffer == nullptr && !p.data.empty())) {
    SetLastError(kErrorInsufficientBuffer);
    return false;
  }
  if (!p.data.empty())
    std::memcpy(buffer, p.data.data(), p.data.size());
  return true;
}

}  // namespace

// Fields come in a fixed order and properties in map order, so equal records always format to the
// same text.
std::string DeviceList::FormatRecord(const DeviceRecord& r) {
  std::string text = "instance=" + r.instanceId + "\n";
  text += std::string("present=") + (r.present ? "1" : "0") + "\n";
  text += std::string("statusReadable=") + (r.statusReadable ? "1" : "0") + "\n";
  text += "status=" + std::to_string(r.status) + "\n";
  text += "problem=" + std::to_string(r.problem) + "\n";
  for (const auto& [key, p] : r.properties)
    text += "prop=" + key + " " + std::to_string(p.type) + " " +
            HexText(std::string(p.data.begin(), p.data.end())) + "\n";
  for (const auto& [number, p] : r.registryProperties) {
    text += "regprop=" + std::to_string(number) + " " + std::to_string(p.type) + " " +
            HexText(std::string(p.data.begin(), p.data.end())) + "\n";
  }
  return text;
}

// Blank lines are skipped, and a repeated field or property key keeps its last value. An unknown
// field or a line without '=' rejects the whole text. *record is written only when an instance
// line was seen.
bool DeviceList::ParseRecord(const std::string& text, DeviceRecord* record) {
  DeviceRecord r;
  bool haveInstance = false;
  for (const std::string& line : SplitLines(text)) {
    if (line.empty())
      continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
      return false;
    const std::string field = line.substr(0, eq);
    const std::string value = line.substr(eq + 1);
    uint32_t number = 0;
    if (field == "instance") {
      r.instanceId = value;
      haveInstance = true;
    } else if (field == "present" || field == "statusReadable") {
      if (value != "0" && value != "1")
        return false;
      (field == "present" ? r.present : r.statusReadable) = value == "1";
    } else if (field == "status" || field == "problem") {
      if (!ParseNumber(value, &number))
        return false;
      (field == "status" ? r.status : r.problem) = number;
    } else if (field == "prop") {
      std::string key;
      DeviceRecord::Property p;
      if (!ParseProperty(value, &key, &p))
        return false;
      r.properties[key] = std::move(p);
    } else if (field == "regprop") {
      std::string key;
      DeviceRecord::Property p;
      // A registry property's key must itself be a decimal number, used as its SPDRP index.
      if (!ParseProperty(value, &key, &p) || !ParseNumber(key, &number))
        return false;
      r.registryProperties[number] = std::move(p);
    } else {
      return false;
    }
  }
  if (!haveInstance)
    return false;
  *record = std::move(r);
  return true;
}

std::unique_ptr<DeviceList> DeviceList::PresentDevices() {
  const std::string root = PlatformRoot();
  if (root.empty())
    return nullptr;
  const std::string folder = root + "/devices";
  struct stat st;
  // A missing devices folder gives an empty list below, but anything else in its place fails with
  // 13.
  if (lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    SetLastError(kErrorInvalidData);
    return nullptr;
  }
  std::unique_ptr<DeviceList> list(new DeviceList);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr)
    return list;  // no devices recorded yet
  std::vector<std::string> names;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    // Only names with something before the ".device" ending count, so a file named just ".device"
    // is skipped.
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".device") == 0)
      names.push_back(name);
  }
  closedir(dir);
  // The sorted names fix the order that indices refer to; readdir's own order is unspecified.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string text;
    auto record = std::make_unique<DeviceRecord>();
    // An unreadable or unparsable file keeps a null slot, so enumeration fails with 13 at that
    // index instead of moving later devices down. A readable record marked not present takes no
    // slot.
    if (!ReadSmallFile(folder + "/" + name, &text) || !ParseRecord(text, record.get())) {
      list->devices_.push_back(nullptr);
      continue;
    }
    if (record->present)
      list->devices_.push_back(std::move(record));
  }
  return list;
}

const DeviceRecord* DeviceList::At(uint32_t index) const {
  if (index >= devices_.size()) {
    SetLastError(kErrorNoMoreItems);
    return nullptr;
  }
  // A null slot returns null with 13, so Enum and every getter fail at the same index.
  if (!devices_[index])
    SetLastError(kErrorInvalidData);
  return devices_[index].get();
}

bool DeviceList::Enum(uint32_t index) const {
  return At(index) != nullptr;
}

bool DeviceList::GetProperty(uint32_t index,
                             const DevicePropertyKey& key,
                             uint32_t* type,
                             uint8_t* buffer,
                             uint32_t bufferSize,
                             uint32_t* requiredSize) const {
  const DeviceRecord* d = At(index);
  if (d == nullptr)
    return false;
  // Properties are looked up by the key's "fmtid,pid" text, the same form the file's prop lines
  // store.
  const auto found = d->properties.find(key.Text());
  if (found == d->properties.end()) {
    SetLastError(kErrorNotFound);
    return false;
  }
  return Copy(found->second, type, buffer, bufferSize, requiredSize);
}

bool DeviceList::GetRegistryProperty(uint32_t index,
                                     uint32_t property,
                                     uint32_t* regType,
                                     uint8_t* buffer,
                                     uint32_t bufferSize,
                                     uint32_t* requiredSize) const {
  const DeviceRecord* d = At(index);
  if (d == nullptr)
    return false;
  const auto found = d->registryProperties.find(property);
  if (found == d->registryProperties.end()) {
    SetLastError(kErrorInvalidData);  // what SetupAPI reports for a property the device lacks
    return false;
  }
  return Copy(found->second, regType, buffer, bufferSize, requiredSize);
}

bool DeviceList::GetInstanceId(uint32_t index, std::string* id) const {
  const DeviceRecord* d = At(index);
  if (d == nullptr)
    return false;
  *id = d->instanceId;
  return true;
}

bool DeviceList::GetStatus(uint32_t index, uint32_t* status, uint32_t* problem) const {
  const DeviceRecord* d = At(index);
  if (d == nullptr)
    return false;
  // A record marked status-unreadable fails here with 13, even though the device itself still
  // enumerates.
  if (!d->statusReadable) {
    SetLastError(kErrorInvalidData);
    return false;
  }
  *status = d->status;
  *problem = d->problem;
  return true;
}

bool DeviceList::WriteDevice(const std::string& name, const DeviceRecord& record) {
  if (!ValidName(name)) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  const std::string folder = PlatformFolder("devices");
  if (folder.empty())
    return false;
  // The checked name gains the .device ending; for example, "usb1" becomes devices/usb1.device.
  const std::string path = folder + "/" + name + ".device";
  return ReplaceFile(path, FormatRecord(record));
}

bool DeviceList::RemoveDevice(const std::string& name) {
  const std::string folder = PlatformFolder("devices");
  // A bad name and an unusable folder both fail with 87; an unlink failure, such as a missing
  // file, reports the errno's error.
  if (!ValidName(name) || folder.empty()) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  if (unlink((folder + "/" + name + ".device").c_str()) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  return true;
}

}  // namespace platform
