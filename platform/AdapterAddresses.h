// The IPv4 addresses of the machine's network adapters (IP Helper's adapter information on
// Windows), in the order Windows lists them: adapter by adapter in interface order, each
// adapter's addresses in the order they were given. Loopback is not an adapter there and is left
// out; so are adapters that are down (Windows reports no address for a disconnected adapter).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct AdapterAddress {
  std::string adapter;  // interface name, for example "eth0"
  uint32_t index;       // interface index
  uint32_t address;     // network byte order: the first octet is the lowest byte
  uint32_t netmask;     // network byte order
};

// Lists the addresses. False, with the last error set, when the list cannot be read.
bool ListAdapterIPv4Addresses(std::vector<AdapterAddress>* addresses);

// Only the addresses, in the same order, in network byte order; empty on failure.
std::vector<uint32_t> LocalIPv4Addresses();

// Dotted text of an address in network byte order ("192.168.1.5").
std::string IPv4ToText(uint32_t address);

}  // namespace platform
