#include "updater/core/DeviceProbe.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <vector>

#include "platform/DeviceList.h"
#include "platform/Registry.h"
#include "updater/core/tests/MachineRoot.h"

namespace updater {
namespace {

using platform::DeviceRecord;

// Builds string-list data: each string's UTF-16 text with its own NUL in turn, then one more NUL
// that ends the list.
std::vector<uint8_t> StringList(const std::vector<std::string>& strings) {
  std::vector<uint8_t> data;
  for (const std::string& s : strings) {
    std::vector<uint8_t> one = platform::RegistryKey::TextData(s);
    data.insert(data.end(), one.begin(), one.end());
  }
  data.push_back(0);
  data.push_back(0);
  return data;
}

// The four bytes of v, low byte first.
std::vector<uint8_t> U32(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// A virtual USB bus device as its driver's setup leaves it, started.
DeviceRecord Vusb(const std::string& instance, const std::string& version = "1.2.0.0") {
  DeviceRecord d;
  d.instanceId = instance;
  d.properties[platform::kDevPKeyDeviceHardwareIds.Text()] = {
      platform::kDevPropTypeStringList, StringList({"ROOT\\OTHER", "*VUSB_DEVICE120"})};
  d.properties[platform::kDevPKeyDeviceDriverProvider.Text()] = {
      platform::kDevPropTypeString, platform::RegistryKey::TextData(" KemRod ")};
  d.properties[platform::kDevPKeyDeviceDriverVersion.Text()] = {
      platform::kDevPropTypeString, platform::RegistryKey::TextData(version)};
  d.registryProperties[platform::kSpdrpService] = {platform::kRegSz,
                                                   platform::RegistryKey::TextData("VHUBDRV")};
  return d;
}

DeviceRecord WithProblem(DeviceRecord d, uint32_t status, uint32_t problem, uint32_t ntstatus) {
  // Sets the devnode status bits and problem number as the device list reports them. It also sets
  // the NT status property, which the attached-conflict case depends on.
  d.status = status;
  d.problem = problem;
  d.properties[platform::kDevPKeyDeviceProblemStatus.Text()] = {platform::kDevPropTypeNtStatus,
                                                                U32(ntstatus)};
  return d;
}

class DeviceProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    inf_ = machine_.path() + "/vhubdrv.inf";
    QFile inf(inf_);
    ASSERT_TRUE(inf.open(QIODevice::WriteOnly));
    // The version line is lower case and indented, so the INF reader must accept both. The version
    // is the field after the comma.
    inf.write("[Version]\r\nSignature=\"$WINDOWS NT$\"\r\n  driverver = 05/01/2026, 1.2.0.0\r\n");
  }

  test::MachineRoot machine_;
  QString inf_;
};

TEST_F(DeviceProbeTest, HealthAndReasonFollowTheMatchingDevices) {
  const uint32_t problemBits = platform::kDnHasProblem;
  const QString stopped =
      "The virtual input device is stopped or its driver is incompatible (problem code %1).";
  struct Case {
    const char* name;
    std::vector<DeviceRecord> devices;
    bool healthy;
    bool present;
    int count;
    QString reason;
    uint32_t problemCode;
  } const cases[] = {
      {"one started and current", {Vusb("ROOT\\VUSB\\0000")}, true, true, 1, "", 0},
      {"newer driver than packaged", {Vusb("ROOT\\VUSB\\0000", "1.10.0.0")}, true, true, 1, "", 0},
      {"none", {}, false, false, 0, "The virtual input device is not installed.", 0},
      {"older driver", {Vusb("ROOT\\VUSB\\0000", "1.1.9.9")}, false, true, 1, stopped.arg(0), 0},
      {"with a problem",
       {WithProblem(Vusb("A"), problemBits, 28, 0)},
       false,
       true,
       1,
       stopped.arg(28),
       28},
      {"waiting for removal",
       {WithProblem(Vusb("A"), platform::kDnStarted | platform::kDnWillBeRemoved, 0, 0)},
       false,
       true,
       1,
       "The virtual input device is waiting to be removed. Restart Windows before repairing it.",
       0},
      {"one healthy, one attached conflict",
       {Vusb("A"), WithProblem(Vusb("B"), problemBits, platform::kCmProbFailedAdd,
                               platform::kStatusDeviceAlreadyAttached)},
       false,
       true,
       2,
       "The previous virtual input device is still attached. Restart Windows if automatic "
       "recovery fails.",
       31},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::MachineRoot fresh;
    for (size_t i = 0; i < c.devices.size(); ++i)
      ASSERT_TRUE(platform::DeviceList::WriteDevice("d" + std::to_string(i), c.devices[i]));
    const DeviceProbe probe = probeVusbDevice(inf_);
    EXPECT_TRUE(probe.inspected);
    EXPECT_EQ(probe.healthy, c.healthy);
    EXPECT_EQ(probe.present, c.present);
    EXPECT_EQ(probe.count, c.count);
    EXPECT_EQ(probe.reason, c.reason);
    EXPECT_EQ(probe.problemCode, c.problemCode);
    // With several matching devices, the probe reports the instanceId of the last one written: B
    // in the conflict case.
    if (c.count > 0) {
      EXPECT_EQ(probe.instanceId.toStdString(), c.devices.back().instanceId);
    }
  }
}

TEST_F(DeviceProbeTest, ServiceAndProviderMustBeTheTargets) {
  DeviceRecord other = Vusb("A");
  other.properties[platform::kDevPKeyDeviceDriverProvider.Text()] = {
      platform::kDevPropTypeString, platform::RegistryKey::TextData("Someone")};
  ASSERT_TRUE(platform::DeviceList::WriteDevice("a", other));
  // A foreign provider alone is enough to make an otherwise started device unhealthy.
  EXPECT_FALSE(probeVusbDevice(inf_).healthy);
  // The audio target does not see the USB device at all.
  const DeviceProbe audio = probeAudioDevice(inf_);
  EXPECT_FALSE(audio.present);
  EXPECT_EQ(audio.reason, "The virtual audio device is not installed.");
}

TEST_F(DeviceProbeTest, WithoutAReadablePackagedVersionNothingIsHealthy) {
  ASSERT_TRUE(platform::DeviceList::WriteDevice("a", Vusb("A")));
  // An empty path and a missing file both leave the packaged version unknown. The device is still
  // found and counted; only health is refused.
  for (const QString& inf : {QString(), machine_.path() + "/absent.inf"}) {
    SCOPED_TRACE(inf.toStdString());
    const DeviceProbe probe = probeVusbDevice(inf);
    EXPECT_TRUE(probe.inspected);
    EXPECT_TRUE(probe.present);
    EXPECT_EQ(probe.count, 1);
    EXPECT_FALSE(probe.healthy);
    EXPECT_EQ(probe.reason, "The packaged virtual input driver version could not be read.");
  }
}

TEST_F(DeviceProbeTest, AListThatCannotBeReadToItsEndIsNotInspected) {
  ASSERT_TRUE(platform::DeviceList::WriteDevice("a", Vusb("A")));
  // Listed before the good one, so the enumeration stops before it.
  QFile damaged(machine_.path() + "/devices/0.device");
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  damaged.write("not a device\n");
  damaged.close();
  DeviceProbe probe = probeVusbDevice(inf_);
  // A list read only partly is reported as neither inspected nor present, not as a list that lacks
  // the device. No health verdict is drawn from incomplete data.
  EXPECT_FALSE(probe.inspected);
  EXPECT_FALSE(probe.present);
  EXPECT_EQ(probe.reason, "Could not fully inspect Windows devices.");

  // No device list at all.
  QDir(machine_.path() + "/devices").removeRecursively();
  // A plain file where the devices folder should be means the list cannot be opened at all. This
  // gives a different reason text from the partial failure above.
  QFile notAFolder(machine_.path() + "/devices");
  ASSERT_TRUE(notAFolder.open(QIODevice::WriteOnly));
  probe = probeVusbDevice(inf_);
  EXPECT_FALSE(probe.inspected);
  EXPECT_FALSE(probe.present);
  EXPECT_EQ(probe.reason, "Could not inspect Windows devices.");
}

TEST_F(DeviceProbeTest, StringListsAreTakenUpToTheirEnd) {
  // Each call writes one device with the given hardware-id bytes into its own fresh machine. It
  // then reads the property back through readDeviceStringList at index 0.
  auto ids = [](std::vector<uint8_t> data, uint32_t type = platform::kDevPropTypeStringList) {
    test::MachineRoot fresh;
    DeviceRecord d;
    d.instanceId = "X";
    d.properties[platform::kDevPKeyDeviceHardwareIds.Text()] = {type, std::move(data)};
    platform::DeviceList::WriteDevice("x", d);
    auto list = platform::DeviceList::PresentDevices();
    return readDeviceStringList(*list, 0, platform::kDevPKeyDeviceHardwareIds);
  };
  EXPECT_EQ(ids(StringList({"a", "b"})), QStringList({"a", "b"}));
  std::vector<uint8_t> noEnd = platform::RegistryKey::TextData("a");
  noEnd.push_back('b');
  noEnd.push_back(0);  // "b" without its NUL inside the data
  // Reading stops after the last complete NUL-terminated string, so a trailing string without its
  // terminator is dropped rather than read past the data.
  EXPECT_EQ(ids(noEnd), QStringList({"a"}));
  // The bytes are right but the property type is a plain string. Only the string-list type yields
  // entries.
  EXPECT_EQ(ids(StringList({"a"}), platform::kDevPropTypeString), QStringList());
  EXPECT_EQ(ids({0}), QStringList());                               // below 2 bytes
  // 65538 bytes is two past 64 KiB (65536), which is over the reader's size limit.
  EXPECT_EQ(ids(std::vector<uint8_t>(65538, 'a')), QStringList());  // above 64 KiB
}

TEST(DeviceProbeStateLine, ListsEveryFieldInOrder) {
  DeviceProbe p;
  p.inspected = true;
  p.count = 2;
  p.devNodeStatus = 0x1400;
  p.problemCode = 31;
  p.problemStatus = 0xC0000038;
  p.instanceId = "ROOT\\MEDIA\\0000";
  p.version = "4.6.0.0";
  p.reason = "why";
  // The booleans print as 0 or 1 in a fixed order, devNodeStatus as unpadded hex, and
  // problemStatus as lower-case hex.
  EXPECT_EQ(probeStateLine(p),
            "inspected=1 present=0 healthy=0 pendingRemoval=0 attachedConflict=0 count=2 "
            "devNodeStatus=0x1400 problemCode=31 problemStatus=0xc0000038 "
            "instanceId=ROOT\\MEDIA\\0000 version=4.6.0.0 reason=why");
}

}  // namespace
}  // namespace updater
