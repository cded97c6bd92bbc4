// Loaded by the module loader's tests: needs a function that no loaded object provides, so an
// immediate-binding load fails as Windows fails a DLL whose import is missing.
#include "common/Export.h"

extern "C" int PlatformTestNowhere();

TOLVANE_EXPORT int PlatformTestCallsNowhere() {
  return PlatformTestNowhere();
}
