// Test fixture helper: a platform root of the test's own (registry, devices, services), named by
// TOLVANE_PLATFORM_ROOT for the life of the object, so programs the test starts share it. Roots
// nest: when one ends, the root before it is in force again, never the machine's own.
#pragma once

#include <QString>

#include "platform/PlatformRoot.h"
#include "tests/support/ScopedEnvironmentVariable.h"
#include "tests/support/TempFolder.h"

namespace updater {
namespace test {

class MachineRoot {
 public:
  MachineRoot()
      : folder_("updater-machine-"), variable_(platform::kPlatformRootVariable, folder_.path()) {}
  MachineRoot(const MachineRoot&) = delete;
  MachineRoot& operator=(const MachineRoot&) = delete;

  QString path() const { return QString::fromStdString(folder_.path()); }

 private:
  testing_support::TempFolder folder_;
  // Ends first: the variable no longer names the folder when it goes.
  testing_support::ScopedEnvironmentVariable variable_;
};

}  // namespace test
}  // namespace updater
