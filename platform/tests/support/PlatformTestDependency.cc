// The dependency of PlatformTestNeedsDependency.dll.

extern "C" __attribute__((visibility("default"))) int PlatformTestDependencyValue() {
  return 7;
}
