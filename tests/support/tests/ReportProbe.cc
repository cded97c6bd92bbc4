// A program that makes one sanitizer report and then ends as the programs the tests start do, for
// the test of ChildReports: under ThreadSanitizer a race between two threads, then _Exit(0),
// which skips the sanitizer's failing exit code; under AddressSanitizer a block never freed,
// reported by LeakSanitizer at the normal end. Without a sanitizer it says so.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PROBE_TSAN 1
#elif __has_feature(address_sanitizer)
#define PROBE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define PROBE_TSAN 1
#elif defined(__SANITIZE_ADDRESS__)
#define PROBE_ASAN 1
#endif

namespace {

#if defined(PROBE_TSAN)
int g_shared = 0;
#endif

#if defined(PROBE_ASAN)
[[gnu::noinline]] void Leak() {
  char* block = static_cast<char*>(std::malloc(64));
  std::memset(block, 1, 64);
  std::printf("leaked %d\n", block[0]);
}

// Overwrites the stack below the caller, where a copy of the leaked pointer may be left.
[[gnu::noinline]] void ClearStack() {
  volatile char area[4096];
  for (char& c : const_cast<char(&)[4096]>(area))
    c = 0;
}
#endif

}  // namespace

int main() {
#if defined(PROBE_TSAN)
  std::thread other([] { g_shared = 1; });
  g_shared = 2;
  other.join();
  std::fflush(stdout);
  std::_Exit(0);
#elif defined(PROBE_ASAN)
  Leak();
  ClearStack();
  return 0;
#else
  std::printf("no sanitizer\n");
  return 0;
#endif
}
