// Test fixture helper: a platform root of the test's own (registry, devices, services), named by
// TOLVANE_PLATFORM_ROOT for the life of the object, so programs the test starts share it.
#pragma once

#include <stdlib.h>

#include <QString>

#include "tests/support/TempFolder.h"

namespace updater {
namespace test {

class MachineRoot {
 public:
  MachineRoot() : folder_("updater-machine-") {
    setenv("TOLVANE_PLATFORM_ROOT", folder_.path().c_str(), 1);
  }
  ~MachineRoot() { unsetenv("TOLVANE_PLATFORM_ROOT"); }
  MachineRoot(const MachineRoot&) = delete;
  MachineRoot& operator=(const MachineRoot&) = delete;

  QString path() const { return QString::fromStdString(folder_.path()); }

 private:
  testing_support::TempFolder folder_;
};

}  // namespace test
}  // namespace updater
