/*
 * Lists the adapters' non-zero IPv4 addresses and picks one in a single forward pass: a public
 * address wins at once, otherwise the last private one seen is kept. Octets are read from the low
 * byte up, which matches an address held in network byte order inside a host word.
 */
#include "common/LocalAddress.h"

#include <cstdio>

#include "platform/AdapterAddresses.h"

namespace Sarvon {
namespace {

// Octets of an address kept in network byte order (first octet in the lowest byte).
inline uint32_t Octet(uint32_t address, int index) {
  return (address >> (8 * index)) & 0xFF;
}

bool IsPrivate(uint32_t address) {
  uint32_t a = Octet(address, 0), b = Octet(address, 1);
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool IsLinkLocal(uint32_t address) {
  return Octet(address, 0) == 169 && Octet(address, 1) == 254;
}

}  // namespace

void GetLocalIPv4List(std::vector<uint32_t>* addresses) {
  addresses->clear();
  std::vector<platform::AdapterAddress> adapters;
  if (!platform::ListAdapterIPv4Addresses(&adapters))
    return;
  for (const platform::AdapterAddress& entry : adapters) {
    if (entry.address != 0)
      addresses->push_back(entry.address);
  }
}

int ChooseLocalAddress(const std::vector<uint32_t>& addresses,
                       std::string* address,
                       std::string* kind) {
  const uint32_t* lastPrivate = nullptr;
  for (const uint32_t& candidate : addresses) {
    if (IsPrivate(candidate)) {
      lastPrivate = &candidate;
    } else if (!IsLinkLocal(candidate)) {
      *address = platform::IPv4ToText(candidate);
      *kind = "2";
      return 0;
    }
  }
  if (lastPrivate == nullptr)
    return -1;
  *address = platform::IPv4ToText(*lastPrivate);
  *kind = "1";
  return 0;
}

int PickLocalAddress(std::string* address, std::string* kind) {
  std::vector<uint32_t> addresses;
  GetLocalIPv4List(&addresses);
  int result = ChooseLocalAddress(addresses, address, kind);
  if (result != 0) {
    std::printf("can not find any invalid ip. ");
    std::fflush(stdout);
  }
  return result;
}

}  // namespace Sarvon
