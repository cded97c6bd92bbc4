// A name server that never answers, as on a host with no way out or behind a firewall that drops
// DNS: the process gets a mount namespace of its own in which /etc/resolv.conf names 127.0.0.53,
// and a socket of the process takes the queries sent there and answers none. Children inherit
// both. Lookups of names that the hosts file does not hold then take the system resolver's whole
// time (its timeout for each try) and fail.
#pragma once

#include <string>

namespace testing_support {

// Call inside a private network (EnterPrivateNetwork, so that nothing else is reached) before
// any thread starts: the kernel gives a process a mount namespace of its own only while it has a
// single thread. Needs root. False, with the reason in *why when given, when it cannot; the
// process then keeps the machine's name servers.
bool UseSilentNameServer(std::string* why = nullptr);

// True once UseSilentNameServer has succeeded in this process.
bool SilentNameServerInUse();

}  // namespace testing_support
