#include "common/LocalAddress.h"

#include <cstdio>

namespace Sarvon {
namespace {

// Octets of an address kept in network byte order (first octet in the lowest byte).
inline uint32_t Octet(uint32_t address, int index) { return (address >> (8 * index)) & 0xFF; }

bool IsPrivate(uint32_t address) {
  uint32_t a = Octet(address, 0), b = Octet(address, 1);
  return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

bool IsLinkLocal(uint32_t address) { return Octet(address, 0) == 169 && Octet(address, 1) == 254; }

}  // namespace

std::string AddressText(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", Octet(address, 0), Octet(address, 1),
                Octet(address, 2), Octet(address, 3));
  return text;
}

int ChooseLocalAddress(const std::vector<uint32_t>& addresses, std::string* address,
                       std::string* kind) {
  const uint32_t* lastPrivate = nullptr;
  for (const uint32_t& candidate : addresses) {
    if (IsPrivate(candidate)) {
      lastPrivate = &candidate;
    } else if (!IsLinkLocal(candidate)) {
      *address = AddressText(candidate);
      *kind = "2";
      return 0;
    }
  }
  if (lastPrivate == nullptr) return -1;
  *address = AddressText(*lastPrivate);
  *kind = "1";
  return 0;
}

}  // namespace Sarvon
