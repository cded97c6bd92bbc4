/*
 * Reaches three Windows facilities through platform helpers: a service's status, the per-user
 * RunOnce value, and the system text of an error number. Each call opens its own handles in
 * unique_ptr and releases them on return, so nothing stays open between calls.
 */
#include "updater/core/SystemServices.h"

#include <memory>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/Registry.h"
#include "platform/ServiceManager.h"

namespace updater {
namespace {

const char kRunOnceKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const char kRunOnceValue[] = "TolvaneUpdaterV2";

}  // namespace

bool isDaemonRunning() {
  const std::unique_ptr<platform::ServiceManager> manager =
      platform::ServiceManager::Open(platform::kScManagerConnect);
  if (!manager)
    return false;
  const std::unique_ptr<platform::Service> service =
      manager->OpenService("TolvaneDeamon", platform::kServiceQueryStatus);
  platform::ServiceStatus status;
  // A service that cannot be opened, a failed query, or any state other than running all read as
  // not running.
  return service && service->QueryStatus(&status) &&
         status.currentState == platform::kServiceRunning;
}

bool setResumeAtSignIn(const QString& text) {
  const std::unique_ptr<platform::RegistryKey> key = platform::RegistryKey::Create(
      platform::RegistryHive::kCurrentUser, kRunOnceKey, platform::kKeySetValue);
  if (!key)
    return false;
  // REG_SZ: the UTF-16 text with its terminating NUL, (length + 1) x 2 bytes.
  std::vector<uint8_t> data;
  for (const QChar c : text) {
    // Each UTF-16 unit is stored low byte first, as REG_SZ data is little-endian.
    data.push_back(static_cast<uint8_t>(c.unicode() & 0xFF));
    data.push_back(static_cast<uint8_t>(c.unicode() >> 8));
  }
  data.push_back(0);
  data.push_back(0);
  // The value is created or overwritten under the fixed name. Only the write's own result is
  // returned.
  return key->SetValue(kRunOnceValue, platform::kRegSz, data);
}

void removeResumeAtSignIn() {
  const std::unique_ptr<platform::RegistryKey> key = platform::RegistryKey::Open(
      platform::RegistryHive::kCurrentUser, kRunOnceKey, platform::kKeySetValue);
  if (key)
    key->DeleteValue(kRunOnceValue);
}

QString windowsErrorText(quint32 code) {
  const QString text = QString::fromStdString(platform::SystemErrorText(code)).trimmed();
  // A number the system has no text for still gives a readable line, e.g. 987654 gives "Windows
  // error 987654".
  return text.isEmpty() ? QStringLiteral("Windows error %1").arg(code) : text;
}

}  // namespace updater
