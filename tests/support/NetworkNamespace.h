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

// Both of the above: a private network holding only loopback, which is up.
bool EnterPrivateNetwork(std::string* why = nullptr,
                         NamespaceRights rights = NamespaceRights::kRootOnly);

}  // namespace testing_support
