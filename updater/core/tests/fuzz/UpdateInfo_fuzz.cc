// The update information file comes from the program that starts an update: any bytes give a
// valid record or one of the error texts, never a crash, and a valid record keeps the rules.
#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "updater/core/UpdateInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  updater::UpdateInfo info;
  QString error;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
  if (updater::parseUpdateInfo(bytes, &info, &error)) {
    if (info.installer_size <= 0 || info.installer_size > updater::kMaxInstallerSize ||
        !updater::isSha256Text(info.installer_sha256) || !error.isEmpty())
      std::abort();
  } else if (error.isEmpty()) {
    std::abort();
  }
  return 0;
}
