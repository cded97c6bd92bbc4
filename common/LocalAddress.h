// The machine's IPv4 addresses and the choice of the address the server reports as its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Sarvon {

// The adapters' IPv4 addresses in the order the system reports them, 0.0.0.0 left out. Each
// address is in network byte order: the first octet is the lowest byte.
void GetLocalIPv4List(std::vector<uint32_t>* addresses);

// The preferred-address rule over a given list: the first public address (kind "2"), else the
// last private one (10/8, 172.16/12, 192.168/16; kind "1"); link-local 169.254/16 is skipped.
// Returns 0 with both outputs written, or -1 leaving them unchanged.
int ChooseLocalAddress(const std::vector<uint32_t>& addresses,
                       std::string* address,
                       std::string* kind);

// ChooseLocalAddress over this machine's list; on -1 prints "can not find any invalid ip. ".
int PickLocalAddress(std::string* address, std::string* kind);

}  // namespace Sarvon
