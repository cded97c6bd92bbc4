// A name server of the test program's own: the process gets a mount namespace of its own in which
// /etc/resolv.conf names 127.0.0.53, and a socket of the process takes the queries sent there.
// Children inherit both. It answers as the kind says:
//   kSilent: never, as on a host with no way out or behind a firewall that drops DNS. Lookups of
//     names the hosts file does not hold take the system resolver's whole time (its timeout for
//     each try) and fail.
//   kNoSuchName: every query at once with "no such name" (NXDOMAIN), as a name server answers
//     for a name nobody has, a browser's mDNS name of another network among them.
#pragma once

#include <string>

namespace testing_support {

enum class NameServer { kSilent, kNoSuchName };

// "silent", "no-such-name"; and back (false for neither).
const char* NameServerName(NameServer kind);
bool ParseNameServer(const std::string& name, NameServer* kind);

// Call inside a private network (EnterPrivateNetwork, so that nothing else is reached) before
// any thread starts: the kernel gives a process a mount namespace of its own only while it has a
// single thread (kNoSuchName then starts the thread that answers, for the life of the process).
// Needs root. False, with the reason in *why when given, when it cannot; the process then keeps
// the machine's name servers.
bool UseTestNameServer(NameServer kind, std::string* why = nullptr);

// True once UseTestNameServer has succeeded in this process; *kind gets the kind.
bool TestNameServerInUse(NameServer* kind = nullptr);

}  // namespace testing_support
