// Loaded by the module loader's tests: one export with a known answer.

extern "C" __attribute__((visibility("default"))) int PlatformTestAnswer() {
  return 42;
}
