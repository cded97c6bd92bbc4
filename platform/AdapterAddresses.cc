/*
 * Walks the getifaddrs list once and keeps the IPv4 entries of interfaces that are up, are not
 * loopback and have an address other than 0.0.0.0. It then stable-sorts them by interface index.
 * LocalIPv4Addresses projects that list down to its addresses, and IPv4ToText formats a single
 * address.
 */
#include "platform/AdapterAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>

#include "platform/LastError.h"

namespace platform {

bool ListAdapterIPv4Addresses(std::vector<AdapterAddress>* addresses) {
  addresses->clear();
  struct ifaddrs* list = nullptr;
  // The vector was already cleared, so a failure leaves it empty, with errno turned into a last
  // error.
  if (getifaddrs(&list) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
      continue;
    if ((it->ifa_flags & IFF_LOOPBACK) != 0 || (it->ifa_flags & IFF_UP) == 0)
      continue;
    const auto* addr = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
    const auto* mask = reinterpret_cast<const struct sockaddr_in*>(it->ifa_netmask);
    if (addr->sin_addr.s_addr == 0)
      continue;
    // The name is copied into the entry before freeifaddrs. if_nametoindex gives 0 for a name that
    // is gone, which sorts that entry first. A missing netmask is stored as 0.
    addresses->push_back(AdapterAddress{it->ifa_name, if_nametoindex(it->ifa_name),
                                        addr->sin_addr.s_addr,
                                        mask != nullptr ? mask->sin_addr.s_addr : 0});
  }
  freeifaddrs(list);
  // Adapter order; within an adapter the kernel's order (primary address first) stays.
  std::stable_sort(
      addresses->begin(), addresses->end(),
      [](const AdapterAddress& a, const AdapterAddress& b) { return a.index < b.index; });
  return true;
}

std::vector<uint32_t> LocalIPv4Addresses() {
  std::vector<AdapterAddress> addresses;
  std::vector<uint32_t> out;
  // On failure the result is empty and the last error set by the list call stays for the caller.
  if (!ListAdapterIPv4Addresses(&addresses))
    return out;
  for (const AdapterAddress& a : addresses)
    out.push_back(a.address);
  return out;
}

std::string IPv4ToText(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  struct in_addr in;
  in.s_addr = address;
  inet_ntop(AF_INET, &in, text, sizeof(text));
  return text;
}

}  // namespace platform
