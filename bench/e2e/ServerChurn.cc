// Soak of the real server serving client after client (the whole session of the churn test:
// launcher, agent, telemetry service, webrtcbin clients through the agent), printing what the
// server holds as the clients come and go. Run by hand, as root (it makes its own network
// namespace):
//   server_churn_bench [cycles (10000)] [print every N cycles (100)] [ending]
// ending: mixed (the churn test's mix without the clients left to the server's watchdog, which
// only wait; the default), before-answer, after-answer, leaves, killed. One line per report: cycle,
// seconds, resident MB, open descriptors, threads.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/e2e/ChurnSession.h"
#include "tests/support/NetworkNamespace.h"

namespace {

using Ending = e2e::ChurnSession::Ending;

bool ParseEnding(const char* text, int* fixed) {
  const char* const names[] = {"before-answer", "after-answer", "leaves", "killed"};
  for (int i = 0; i < 4; ++i) {
    if (std::strcmp(text, names[i]) == 0) {
      *fixed = i;
      return true;
    }
  }
  return std::strcmp(text, "mixed") == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int cycles = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const int every = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
  int fixed = -1;
  if (argc > 3 && !ParseEnding(argv[3], &fixed)) {
    std::fprintf(stderr, "ending: mixed, before-answer, after-answer, leaves or killed\n");
    return 2;
  }
  std::string why;
  if (!testing_support::EnterPrivateNetwork(&why,
                                            testing_support::NetworkLinks::kLoopbackAndVethPair)) {
    std::fprintf(stderr, "needs a private network namespace: %s\n", why.c_str());
    return 1;
  }
  e2e::ChurnSession session;
  if (!session.Start(&why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  std::printf("server pid %d\n%8s %8s %8s %6s %8s\n", static_cast<int>(session.serverPid()),
              "cycle", "seconds", "RSS MB", "fds", "threads");
  const auto start = std::chrono::steady_clock::now();
  auto report = [&](int cycle) {
    e2e::ChurnSession::Usage usage;
    if (!session.Sample(&usage))
      return false;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%8d %8.1f %8.1f %6d %8d\n", cycle, seconds, usage.rssKb / 1024.0, usage.fds,
                usage.threads);
    std::fflush(stdout);
    return true;
  };
  report(0);
  for (int i = 1; i <= cycles; ++i) {
    const Ending ending =
        fixed >= 0 ? static_cast<Ending>(fixed) : e2e::ChurnSession::MixedEnding(i, /*lost=*/false);
    if (!session.RunClient(ending, &why)) {
      std::fprintf(stderr, "cycle %d: %s\n", i, why.c_str());
      session.KeepFolder();
      return 1;
    }
    if (i % every == 0 && !report(i)) {
      std::fprintf(stderr, "the server is gone after cycle %d\n", i);
      return 1;
    }
  }
  return 0;
}
