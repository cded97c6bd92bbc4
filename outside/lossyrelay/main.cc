// lossyrelay.exe: the lossy relay as a program, for trying the transport by hand.
//   lossyrelay.exe <server port> <listen port> [loss] [delay ms] [seed]
// The settings apply to both directions; the relay runs until standard input closes.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "outside/lossyrelay/LossyRelay.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: lossyrelay.exe <server port> <listen port> [loss] [delay ms] [seed]\n");
    return 2;
  }
  int serverPort = std::atoi(argv[1]);
  int listenPort = std::atoi(argv[2]);
  if (serverPort <= 0 || serverPort > 0xFFFF || listenPort < 0 || listenPort > 0xFFFF) {
    std::fprintf(stderr, "ports must be 1 to 65535\n");
    return 2;
  }
  lossyrelay::Impairment spoil;
  spoil.loss = argc > 3 ? std::atof(argv[3]) : 0.0;
  spoil.delayMs = argc > 4 ? std::atoi(argv[4]) : 0;
  uint64_t seed = argc > 5 ? std::strtoull(argv[5], nullptr, 10) : 1;
  lossyrelay::LossyRelay relay(static_cast<uint16_t>(serverPort), seed,
                               static_cast<uint16_t>(listenPort));
  relay.SetImpairment(lossyrelay::Direction::kToServer, spoil);
  relay.SetImpairment(lossyrelay::Direction::kToClient, spoil);
  if (!relay.Start()) {
    std::perror("lossyrelay: bind");
    return 1;
  }
  std::printf("relaying 127.0.0.1:%u -> 127.0.0.1:%d\n", relay.Port(), serverPort);
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  relay.Stop();
  return 0;
}
