// Inspecting the drivers the product relies on: the virtual USB bus (vhubdrv) and the Virtual
// Audio Cable. A device counts as healthy when it is started and its driver is the target's
// service and provider at least at the version packaged in the INF file. No state between calls;
// called on any thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace platform {
class DeviceList;
struct DevicePropertyKey;
}  // namespace platform

namespace updater {

struct DeviceProbe {
  bool inspected = false;  // the device list was read to its end
  bool present = false;    // at least one present device carries the hardware id
  bool healthy = false;
  bool pendingRemoval = false;    // a matching device goes at the next restart
  bool attachedConflict = false;  // a matching device failed: its predecessor is still attached
  int count = 0;
  quint32 devNodeStatus = 0;  // of the recorded unhealthy device
  quint32 problemCode = 0;
  quint32 problemStatus = 0;
  QString instanceId;  // of the last matching device
  QString version;     // driver version of the last matching device
  QString reason;      // why not healthy; empty when healthy
};

struct ProbeTarget {
  const char* hardwareId;
  const char* service;
  const char* provider;
  const char* label;
};

extern const ProbeTarget kVusbTarget;
extern const ProbeTarget kAudioTarget;

DeviceProbe probeDevice(const QString& infPath,
                        const QString& hardwareId,
                        const QString& service,
                        const QString& provider,
                        const QString& label);
DeviceProbe probeVusbDevice(const QString& infPath);
DeviceProbe probeAudioDevice(const QString& infPath);

// A string-list property of device `index`: its NUL-terminated strings up to the first empty one;
// empty unless the property has 2 to 65536 bytes of type DEVPROP_TYPE_STRING_LIST.
QStringList readDeviceStringList(const platform::DeviceList& list,
                                 quint32 index,
                                 const platform::DevicePropertyKey& key);

// The driver version packaged in an INF file (its DriverVer line); empty when none.
QString packagedDriverVersion(const QString& infPath);

// The one-line form of a probe for --probe-audio-state, without the line end.
QString probeStateLine(const DeviceProbe& probe);

}  // namespace updater
