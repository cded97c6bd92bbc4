// lossyrelay.exe: the lossy relay as a program, for trying the transport by hand.
//   lossyrelay.exe <server port> <listen port> [loss] [delay ms] [seed]   (--help says more)
// The settings apply to both directions; the relay runs until standard input closes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "outside/lossyrelay/LossyRelay.h"

namespace {

// Printed to standard output for --help, and to standard error when fewer than two ports are
// given.
const char kUsage[] =
    "usage: lossyrelay.exe <server port> <listen port> [loss] [delay ms] [seed]\n"
    "Relays UDP datagrams on 127.0.0.1: a client sends to <listen port> (0: a free one, printed\n"
    "as \"relaying 127.0.0.1:<port> -> 127.0.0.1:<server port>\"), the relay passes them to the\n"
    "server's port and the server's datagrams back to the client that sent last, dropping each\n"
    "with probability <loss> (0 to 1, default 0) and holding each <delay ms> (default 0), the\n"
    "same both ways; <seed> (default 1) makes a run repeat. It stops when its standard input\n"
    "closes.\n";

}  // namespace

int main(int argc, char** argv) {
  // Help is recognised only as the first argument.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  // atoi gives 0 for text that is not a number, so a bad server port fails the check, while a bad
  // listen port becomes 0 and the relay takes a free port.
  int serverPort = std::atoi(argv[1]);
  int listenPort = std::atoi(argv[2]);
  if (serverPort <= 0 || serverPort > 0xFFFF || listenPort < 0 || listenPort > 0xFFFF) {
    std::fprintf(stderr, "ports must be 1 to 65535\n");
    return 2;
  }
  lossyrelay::Impairment spoil;
  // loss and delayMs are not range-checked here; the same values go to both directions below.
  spoil.loss = argc > 3 ? std::atof(argv[3]) : 0.0;
  spoil.delayMs = argc > 4 ? std::atoi(argv[4]) : 0;
  uint64_t seed = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1;
  lossyrelay::LossyRelay relay(static_cast<uint16_t>(serverPort), seed,
                               static_cast<uint16_t>(listenPort));
  relay.SetImpairment(lossyrelay::Direction::kToServer, spoil);
  relay.SetImpairment(lossyrelay::Direction::kToClient, spoil);
  if (!relay.Start()) {
    // Start keeps errno from the failed socket, eventfd or bind call, so perror reports its cause.
    std::perror("lossyrelay: bind");
    return 1;
  }
  // Port gives the port actually bound, which differs from the argument when that was 0.
  std::printf("relaying 127.0.0.1:%u -> 127.0.0.1:%d\n", relay.Port(), serverPort);
  std::fflush(stdout);
  // Input is read and discarded; only end of file stops the relay.
  while (std::getchar() != EOF) {
  }
  relay.Stop();
  return 0;
}
