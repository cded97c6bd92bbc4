// Loaded by the module loader's tests: one export with a known answer.
#include "common/Export.h"

TOLVANE_EXPORT int PlatformTestAnswer() {
  return 42;
}
