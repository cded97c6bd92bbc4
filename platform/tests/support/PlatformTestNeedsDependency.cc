// Loaded by the module loader's tests: needs PlatformTestDependency.dll beside it.

extern "C" int PlatformTestDependencyValue();

extern "C" __attribute__((visibility("default"))) int PlatformTestDoubledDependency() {
  return 2 * PlatformTestDependencyValue();
}
