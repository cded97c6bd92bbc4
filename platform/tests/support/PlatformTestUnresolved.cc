// Loaded by the module loader's tests: needs a function that no loaded object provides, so an
// immediate-binding load fails as Windows fails a DLL whose import is missing.

extern "C" int PlatformTestNowhere();

extern "C" __attribute__((visibility("default"))) int PlatformTestCallsNowhere() {
  return PlatformTestNowhere();
}
