// The demo's options checked on their own, before anything is built: tools/demo.sh compiles this
// with DemoOptions.cc alone (no build system, a second or two) and runs it first, so that --help
// and a wrong option are answered at once on a fresh tree. Exit codes: 0 the options are good,
// 2 a wrong option (named on standard error as the program names it), 3 the help was printed.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/demo/DemoOptions.h"

int main(int argc, char** argv) {
  demo::DemoOptions options;
  std::string error;
  if (!demo::ParseDemoOptions(std::vector<std::string>(argv + 1, argv + argc), &options, &error)) {
    std::fprintf(stderr, "demo: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(demo::DemoUsage().c_str(), stdout);
    return 3;
  }
  return 0;
}
