// The dependency of PlatformTestNeedsDependency.dll.
#include "common/Export.h"

TOLVANE_EXPORT int PlatformTestDependencyValue() {
  return 7;
}
