// A network namespace of the test's own, so that fixed ports are free and the only addresses are
// those the test makes. The kernel moves only a process that has a single thread: call these
// before any thread starts (before main, or in a forked child).
#pragma once

#include <string>

namespace testing_support {

enum class NamespaceRights {
  kRootOnly,         // needs the right to make a network namespace (root)
  kOrUserNamespace,  // else makes one inside a user namespace that maps our user to itself
};

// Moves the calling process into a new network namespace (loopback there starts down). False,
// with the reason in *why when given, when it cannot; the process then stays where it was.
bool EnterNetworkNamespace(std::string* why = nullptr,
                           NamespaceRights rights = NamespaceRights::kRootOnly);

// Brings the loopback interface of the current network namespace up. False (with the reason)
// when it cannot.
bool BringLoopbackUp(std::string* why = nullptr);

enum class NetworkLinks {
  kLoopback,  // loopback only
  // also a veth pair 10.200.0.1/24 (v0) and 10.200.0.2/24 (v1), both up: ICE leaves loopback
  // out, so peers in the namespace meet on the pair. Made with ip(8).
  kLoopbackAndVethPair,
};

// Both of the above, and the links asked for: a private network holding only the addresses it
// makes, so that ICE never sees the machine's real ones and fixed ports are free.
bool EnterPrivateNetwork(std::string* why = nullptr,
                         NetworkLinks links = NetworkLinks::kLoopback,
                         NamespaceRights rights = NamespaceRights::kRootOnly);

// True once EnterPrivateNetwork has succeeded in this process (a test that needs the private
// network skips without it).
bool InPrivateNetwork();

}  // namespace testing_support
