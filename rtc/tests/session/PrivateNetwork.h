// Moves the test process into a network namespace of its own (root only), with loopback up and
// a veth pair 10.200.0.1/24 (v0) and 10.200.0.2/24 (v1), so ICE never sees the machine's real
// addresses. Must run before any thread starts. False (with the reason) when it cannot.
#pragma once

#include <string>

bool EnterPrivateNetwork(std::string* why);
bool InPrivateNetwork();
