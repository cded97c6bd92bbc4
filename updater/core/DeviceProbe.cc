/*
 * Enumerates Windows' present devices, picks out those whose hardware ids include the target id,
 * and folds their driver service, provider, version and status into one DeviceProbe. probeDevice
 * reads the version packaged in the INF file first, then walks the list. The reading helpers
 * decode the little-endian UTF-16 buffers that the list returns. probeVusbDevice and
 * probeAudioDevice pass in the two fixed targets, and probeStateLine prints a result on one line.
 */
#include "updater/core/DeviceProbe.h"

#include <QFile>
#include <QRegularExpression>
#include <memory>
#include <vector>

#include "platform/DeviceList.h"
#include "platform/LastError.h"
#include "platform/Registry.h"
#include "updater/core/DottedVersion.h"

namespace updater {

const ProbeTarget kVusbTarget = {"*vusb_device120", "vhubdrv", "KemRod", "virtual input"};
const ProbeTarget kAudioTarget = {"EuMusDesign_VAC_WDM", "EuMusDesignVirtualAudioCableWdm",
                                  "EuMus Design", "virtual audio"};

namespace {

// Upper bound on a string-list property; a larger reported size is refused rather than allocated.
constexpr quint32 kMaxListBytes = 65536;
// Holds 256 UTF-16 units, NUL included.
constexpr quint32 kTextBuffer = 512;
// Only this problem code, together with the already-attached problem status, is treated as an
// attached conflict.
constexpr quint32 kProblemAttachedConflict = platform::kCmProbFailedAdd;

// Decodes little-endian UTF-16 pairs up to the first NUL unit or the last whole pair, dropping an
// odd trailing byte; for example, bytes 41 00 42 00 00 00 give "AB".
QString utf16Text(const uint8_t* data, size_t size) {
  QString text;
  for (size_t i = 0; i + 1 < size; i += 2) {
    const ushort unit = static_cast<ushort>(data[i] | (data[i + 1] << 8));
    if (unit == 0)
      break;
    text += QChar(unit);
  }
  return text;
}

// A text property read into a 512-byte buffer; only the wanted type counts.
QString readTextProperty(const platform::DeviceList& list,
                         quint32 index,
                         const platform::DevicePropertyKey& key) {
  uint8_t buffer[kTextBuffer];
  uint32_t type = 0;
  uint32_t size = 0;
  if (!list.GetProperty(index, key, &type, buffer, sizeof(buffer), &size) ||
      type != platform::kDevPropTypeString)
    return QString();
  return utf16Text(buffer, size).trimmed();
}

// The service comes from the device's registry property, so only REG_SZ is accepted.
QString readServiceName(const platform::DeviceList& list, quint32 index) {
  uint8_t buffer[kTextBuffer];
  uint32_t type = 0;
  uint32_t size = 0;
  if (!list.GetRegistryProperty(index, platform::kSpdrpService, &type, buffer, sizeof(buffer),
                                &size) ||
      type != platform::kRegSz)
    return QString();
  return utf16Text(buffer, size).trimmed();
}

}  // namespace

// First asks for the size with no buffer. Success there, or a failure other than
// insufficient-buffer, means there is nothing to read, and sizes under 2 or over 65536 bytes are
// refused. Then it reads into a buffer of exactly that size and checks the type.
QStringList readDeviceStringList(const platform::DeviceList& list,
                                 quint32 index,
                                 const platform::DevicePropertyKey& key) {
  uint32_t type = 0;
  uint32_t size = 0;
  if (list.GetProperty(index, key, &type, nullptr, 0, &size) ||
      platform::GetLastError() != platform::kErrorInsufficientBuffer || size < 2 ||
      size > kMaxListBytes)
    return QStringList();
  std::vector<uint8_t> data(size);
  if (!list.GetProperty(index, key, &type, data.data(), size, &size) ||
      type != platform::kDevPropTypeStringList)
    return QStringList();
  QStringList strings;
  QString current;
  // Each NUL closes the current string, and a NUL that closes an empty string ends the list; for
  // example, "A\0B\0\0" gives ["A", "B"].
  for (size_t i = 0; i + 1 < size; i += 2) {
    const ushort unit = static_cast<ushort>(data[i] | (data[i + 1] << 8));
    if (unit != 0) {
      current += QChar(unit);
      continue;
    }
    if (current.isEmpty())
      break;  // the list's end
    strings << current;
    current.clear();
  }
  // A string whose NUL is not inside the data is not taken.
  return strings;
}

QString packagedDriverVersion(const QString& infPath) {
  QFile file(infPath);
  if (infPath.isEmpty() || !file.open(QIODevice::ReadOnly))
    return QString();
  // Function-local static, so the pattern is compiled once, on the first call.
  static const QRegularExpression driverVer(
      QStringLiteral("^\\s*DriverVer\\s*=\\s*[^,\\r\\n]+,\\s*([0-9]+(?:\\.[0-9]+){3})"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::MultilineOption);
  const QRegularExpressionMatch match = driverVer.match(QString::fromLatin1(file.readAll()));
  return match.hasMatch() ? match.captured(1) : QString();
}

DeviceProbe probeDevice(const QString& infPath,
                        const QString& hardwareId,
                        const QString& service,
                        const QString& provider,
                        const QString& label) {
  DeviceProbe probe;
  const QString packaged = packagedDriverVersion(infPath);
  std::unique_ptr<platform::DeviceList> list = platform::DeviceList::PresentDevices();
  // Without a device list, nothing else is filled in: the probe is not inspected, not present and
  // not healthy.
  if (!list) {
    probe.reason = QStringLiteral("Could not inspect Windows devices.");
    return probe;
  }
  probe.inspected = true;
  bool healthyMatch = false;
  bool unhealthyMatch = false;
  // Only the normal end of the enumeration leaves this value as no-more-items; any other Enum
  // failure marks the probe as not fully inspected.
  uint32_t endError = platform::kErrorNoMoreItems;
  for (quint32 index = 0;; ++index) {
    if (!list->Enum(index)) {
      endError = platform::GetLastError();
      break;
    }
    const QStringList ids = readDeviceStringList(*list, index, platform::kDevPKeyDeviceHardwareIds);
    bool matches = false;
    for (const QString& id : ids) {
      // A device matches when any of its hardware ids equals the target id, ignoring case.
      if (id.compare(hardwareId, Qt::CaseInsensitive) == 0) {
        matches = true;
        break;
      }
    }
    if (!matches)
      continue;

    // Updated on every match, so instanceId and version describe the last matching device.
    probe.present = true;
    ++probe.count;
    std::string instance;
    if (list->GetInstanceId(index, &instance))
      probe.instanceId = QString::fromStdString(instance);
    const QString deviceService = readServiceName(*list, index);
    const QString deviceProvider =
        readTextProperty(*list, index, platform::kDevPKeyDeviceDriverProvider);
    const QString deviceVersion =
        readTextProperty(*list, index, platform::kDevPKeyDeviceDriverVersion);
    probe.version = deviceVersion;

    uint32_t status = 0;
    uint32_t problem = 0;
    const bool statusRead = list->GetStatus(index, &status, &problem);
    uint32_t problemStatus = 0;
    uint32_t type = 0;
    uint32_t size = 0;
    uint8_t statusBytes[4];
    // The problem status counts only as a 4-byte NT status, assembled little-endian; any other
    // type or size leaves it 0.
    if (!list->GetProperty(index, platform::kDevPKeyDeviceProblemStatus, &type, statusBytes,
                           sizeof(statusBytes), &size) ||
        type != platform::kDevPropTypeNtStatus || size != 4) {
      problemStatus = 0;
    } else {
      problemStatus = statusBytes[0] | (statusBytes[1] << 8) | (statusBytes[2] << 16) |
                      (static_cast<uint32_t>(statusBytes[3]) << 24);
    }

    const bool willBeRemoved = statusRead && (status & platform::kDnWillBeRemoved) != 0;
    if (willBeRemoved)
      probe.pendingRemoval = true;
    const bool hasProblem = statusRead && (status & platform::kDnHasProblem) != 0;
    // Started means the status was read, there is no problem flag, and the started bit is set
    // without the will-be-removed bit.
    const bool started =
        statusRead && !hasProblem &&
        (status & (platform::kDnStarted | platform::kDnWillBeRemoved)) == platform::kDnStarted;
    // An empty packaged version makes every match not current, and an unreadable device version
    // compares as older.
    const bool current = deviceService.compare(service, Qt::CaseInsensitive) == 0 &&
                         deviceProvider.compare(provider, Qt::CaseInsensitive) == 0 &&
                         !packaged.isEmpty() && compareDottedVersion(deviceVersion, packaged) >= 0;
    if (started && current) {
      healthyMatch = true;
      continue;
    }
    unhealthyMatch = true;
    const bool conflict = hasProblem && problem == kProblemAttachedConflict &&
                          problemStatus == platform::kStatusDeviceAlreadyAttached;
    // The first unhealthy match is recorded; until a match with a problem code is recorded, each
    // later unhealthy match replaces it. A conflict match always replaces it and sets
    // attachedConflict.
    if (probe.problemCode == 0 || conflict) {
      probe.devNodeStatus = statusRead ? status : 0;
      probe.problemCode = hasProblem ? problem : 0;
      probe.problemStatus = problemStatus;
      if (conflict)
        probe.attachedConflict = true;
    }
  }
  probe.inspected = endError == platform::kErrorNoMoreItems;
  // A single unhealthy match makes the whole probe unhealthy, even when other matches are healthy;
  // with no match, the probe is never healthy.
  probe.healthy = probe.present && healthyMatch && !unhealthyMatch;

  // The reasons are chosen in this order: incomplete inspection, pending removal, attached
  // conflict, unreadable packaged version, present but failing, not installed. For example, a
  // started device with an older driver gives "stopped or its driver is incompatible (problem code
  // 0)".
  if (!probe.healthy) {
    if (!probe.inspected) {
      probe.reason = QStringLiteral("Could not fully inspect Windows devices.");
    } else if (probe.pendingRemoval) {
      probe.reason = QStringLiteral(
                         "The %1 device is waiting to be removed. Restart Windows before "
                         "repairing it.")
                         .arg(label);
    } else if (probe.attachedConflict) {
      probe.reason = QStringLiteral(
                         "The previous %1 device is still attached. Restart Windows if automatic "
                         "recovery fails.")
                         .arg(label);
    } else if (packaged.isEmpty()) {
      probe.reason = QStringLiteral("The packaged %1 driver version could not be read.").arg(label);
    } else if (probe.present) {
      probe.reason = QStringLiteral(
                         "The %1 device is stopped or its driver is incompatible (problem code "
                         "%2).")
                         .arg(label)
                         .arg(probe.problemCode);
    } else {
      probe.reason = QStringLiteral("The %1 device is not installed.").arg(label);
    }
  }
  return probe;
}

// Passes the fixed target to probeDevice, converting its ASCII fields with fromLatin1.
DeviceProbe probeVusbDevice(const QString& infPath) {
  return probeDevice(infPath, QString::fromLatin1(kVusbTarget.hardwareId),
                     QString::fromLatin1(kVusbTarget.service),
                     QString::fromLatin1(kVusbTarget.provider),
                     QString::fromLatin1(kVusbTarget.label));
}

DeviceProbe probeAudioDevice(const QString& infPath) {
  return probeDevice(infPath, QString::fromLatin1(kAudioTarget.hardwareId),
                     QString::fromLatin1(kAudioTarget.service),
                     QString::fromLatin1(kAudioTarget.provider),
                     QString::fromLatin1(kAudioTarget.label));
}

// Flags print as 0 or 1, and the two status words print in hex without padding (for example,
// "devNodeStatus=0x0" when nothing was recorded). The reason comes last because it contains
// spaces.
QString probeStateLine(const DeviceProbe& p) {
  auto flag = [](bool b) { return b ? QStringLiteral("1") : QStringLiteral("0"); };
  return QStringLiteral("inspected=") + flag(p.inspected) + QStringLiteral(" present=") +
         flag(p.present) + QStringLiteral(" healthy=") + flag(p.healthy) +
         QStringLiteral(" pendingRemoval=") + flag(p.pendingRemoval) +
         QStringLiteral(" attachedConflict=") + flag(p.attachedConflict) +
         QStringLiteral(" count=") + QString::number(p.count) +
         QStringLiteral(" devNodeStatus=0x") + QString::number(p.devNodeStatus, 16) +
         QStringLiteral(" problemCode=") + QString::number(p.problemCode) +
         QStringLiteral(" problemStatus=0x") + QString::number(p.problemStatus, 16) +
         QStringLiteral(" instanceId=") + p.instanceId + QStringLiteral(" version=") + p.version +
         QStringLiteral(" reason=") + p.reason;
}

}  // namespace updater
