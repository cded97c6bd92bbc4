// Loaded by the module loader's tests: needs PlatformTestDependency.dll beside it.
#include "common/Export.h"

extern "C" int PlatformTestDependencyValue();

TOLVANE_EXPORT int PlatformTestDoubledDependency() {
  return 2 * PlatformTestDependencyValue();
}
