// Soak of the real server serving client after client (the whole session of the churn test:
// launcher, agent, telemetry service, webrtcbin or headless Chromium clients through the agent),
// printing what the server holds as the clients come and go. Run by hand, as root (it makes its
// own network namespace). `server_churn_bench --help` tells the options.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/e2e/ChurnSession.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/Wait.h"

namespace {

using Ending = e2e::ChurnSession::Ending;
using Usage = e2e::ChurnSession::Usage;

constexpr char kUsage[] =
    "usage: server_churn_bench [--cycles N] [--every N] [--ending NAME] [--browser]\n";

constexpr char kHelp[] =
    "\n"
    "Serves N clients in a row with the real server and prints what the server process holds.\n"
    "Needs root: it makes its own network namespace.\n"
    "\n"
    "Options:\n"
    "  --cycles N     clients to serve (10000)\n"
    "  --every N      print a line every N clients (100)\n"
    "  --ending NAME  how each client ends (mixed):\n"
    "      mixed          the churn test's mix, without the clients left to the watchdog\n"
    "      before-answer  leaves as the offer arrives\n"
    "      after-answer   leaves right after answering, before ICE and DTLS are through\n"
    "      leaves         leaves once media flows (close frame)\n"
    "      killed         vanishes once media flows (no goodbye)\n"
    "      lost           its media vanishes; the server's watchdog notices (5 s each)\n"
    "      pc-disconnect  the agent sends \"PC_disconnect\" and the client closes its peer\n"
    "  --browser      headless Chromium clients, a browser each (endings after-answer,\n"
    "                 leaves, killed, pc-disconnect and mixed of these)\n"
    "  --help         this text\n"
    "\n"
    "The run begins with a client that leaves once media flows (cycle 0: the level) and ends with\n"
    "one more such client, which also ends a peer its predecessor left to the next handshake.\n"
    "\n"
    "Output: the server's pid, then a line after cycle 0 and every N clients: cycle, seconds,\n"
    "resident MB, open descriptors (all, eventfd, socket, pipe, other), threads; at the end\n"
    "what the server held after cycle 0 and after the last client.\n";

int BadUsage() {
  std::fputs(kUsage, stderr);
  std::fputs("server_churn_bench --help tells more\n", stderr);
  return 2;
}

// A whole decimal number from min to max.
bool ParseCount(const char* text, int min, int max, int* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < min || parsed > max)
    return false;
  *value = static_cast<int>(parsed);
  return true;
}

// The browser's mix: as the mixed one, with the endings a browser can have.
Ending BrowserMix(int i) {
  switch (i % 5) {
    case 1:
      return Ending::kAfterAnswer;
    case 2:
      return Ending::kKilled;
    case 3:
      return Ending::kPcDisconnect;
    default:
      return Ending::kLeaves;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int cycles = 10000;
  int every = 100;
  bool mixed = true;
  bool browser = false;
  Ending fixed = Ending::kLeaves;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (arg == "--browser") {
      browser = true;
      continue;
    }
    if (i + 1 >= argc)
      return BadUsage();
    const char* value = argv[++i];
    bool ok = false;
    if (arg == "--cycles") {
      ok = ParseCount(value, 1, 100000000, &cycles);
    } else if (arg == "--every") {
      ok = ParseCount(value, 1, 100000000, &every);
    } else if (arg == "--ending") {
      mixed = std::strcmp(value, "mixed") == 0;
      ok = mixed || e2e::ChurnSession::ParseEnding(value, &fixed);
    }
    if (!ok) {
      std::fprintf(stderr, "bad option %s %s\n", arg.c_str(), value);
      return BadUsage();
    }
  }
  if (browser && !mixed && (fixed == Ending::kBeforeAnswer || fixed == Ending::kLost)) {
    std::fprintf(stderr, "a browser client has no ending %s\n",
                 e2e::ChurnSession::EndingName(fixed));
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
  std::printf("server pid %d\n%8s %8s %8s %6s %7s %6s %6s %6s %8s\n",
              static_cast<int>(session.serverPid()), "cycle", "seconds", "RSS MB", "fds", "eventfd",
              "socket", "pipe", "other", "threads");
  const auto start = std::chrono::steady_clock::now();
  Usage first;
  Usage last;
  auto report = [&](int cycle, Usage* usage) {
    if (!session.Sample(usage))
      return false;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%8d %8.1f %8.1f %6d %7d %6d %6d %6d %8d\n", cycle, seconds, usage->rssKb / 1024.0,
                usage->fds, usage->eventfds, usage->sockets, usage->pipes, usage->otherFds,
                usage->threads);
    std::fflush(stdout);
    return true;
  };
  auto run = [&](int i, Ending ending) {
    const bool ran =
        browser ? session.RunBrowserClient(ending, &why) : session.RunClient(ending, &why);
    if (!ran) {
      std::fprintf(stderr, "cycle %d (%s): %s\n", i, e2e::ChurnSession::EndingName(ending),
                   why.c_str());
      session.KeepFolder();
    }
    return ran;
  };
  // The level is taken after a first client that leaves once media flows, and its peer has been
  // stopped: the server is then as it will be between clients.
  if (!run(0, Ending::kLeaves) || !session.WaitForStoppedPeers(1, 20000, &why)) {
    std::fprintf(stderr, "first client: %s\n", why.c_str());
    return 1;
  }
  if (!report(0, &first))
    return 1;
  for (int i = 1; i <= cycles; ++i) {
    Ending ending = fixed;
    if (mixed)
      ending = browser ? BrowserMix(i) : e2e::ChurnSession::MixedEnding(i, /*lost=*/false);
    if (!run(i, ending))
      return 1;
    if ((i % every == 0 || i == cycles) && !report(i, &last)) {
      std::fprintf(stderr, "the server is gone after cycle %d\n", i);
      return 1;
    }
  }
  // A peer whose client left before its session was up is stopped by the next client's
  // handshake: one more client that leaves once media flows ends the run.
  if (!run(cycles + 1, Ending::kLeaves))
    return 1;
  {
    // The last client's peer is stopped a moment after it has gone: the server is given up to
    // 20 s to come back to the first client's level.
    testing_support::WaitUntil(
        [&] {
          return !session.Sample(&last) ||
                 e2e::ChurnSession::Within(last, first, /*spare=*/2, /*spareRssKb=*/5 * 1024);
        },
        20000, 100);
    std::printf("after the first client: %s\nafter %d clients more: %s\n",
                e2e::ChurnSession::Show(first).c_str(), cycles + 1,
                e2e::ChurnSession::Show(last).c_str());
  }
  return 0;
}
