#include "signal/AgentTrust.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace Sarvon {
namespace {

constexpr int kStateEstablished = 0x01;
constexpr int kStateListen = 0x0A;

// One row of /proc/net/tcp or tcp6, addresses reduced to IPv4 where they are IPv4 (or mapped).
struct Row {
  bool v4 = false;       // the address is IPv4 or an IPv4-mapped IPv6 address
  bool any = false;      // the wildcard address
  uint32_t localIp = 0;  // host order, IPv4 only
  uint16_t localPort = 0;
  uint32_t remoteIp = 0;
  uint16_t remotePort = 0;
  int state = 0;
  uid_t uid = 0;
  unsigned long inode = 0;
};

// Parses "0100007F:2332" (IPv4) or the 32-digit IPv6 form. The kernel prints each 32-bit word
// in host order.
bool ParseAddress(const std::string& text, bool* v4, bool* any, uint32_t* ip, uint16_t* port) {
  size_t colon = text.find(':');
  if (colon == std::string::npos)
    return false;
  std::string addr = text.substr(0, colon);
  unsigned long p = std::strtoul(text.c_str() + colon + 1, nullptr, 16);
  *port = static_cast<uint16_t>(p);
  if (addr.size() == 8) {
    uint32_t word = static_cast<uint32_t>(std::strtoul(addr.c_str(), nullptr, 16));
    *ip = __builtin_bswap32(word);  // little-endian host: the word holds network order bytes
    *v4 = true;
    *any = (*ip == 0);
    return true;
  }
  if (addr.size() == 32) {
    uint32_t words[4];
    for (int i = 0; i < 4; ++i) {
      words[i] = static_cast<uint32_t>(std::strtoul(addr.substr(i * 8, 8).c_str(), nullptr, 16));
    }
    bool zero = words[0] == 0 && words[1] == 0;
    // ::ffff:a.b.c.d appears as 00000000 00000000 FFFF0000 <a.b.c.d>.
    if (zero && words[2] == 0 && words[3] == 0) {
      *v4 = false;
      *any = true;
      *ip = 0;
      return true;
    }
    if (zero && words[2] == 0xFFFF0000u) {
      *v4 = true;
      *ip = __builtin_bswap32(words[3]);
      *any = (*ip == 0);
      return true;
    }
    *v4 = false;
    *any = false;
    return true;
  }
  return false;
}

std::vector<Row> ReadTable(const std::string& path) {
  std::vector<Row> rows;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >>
          inode)) {
      continue;
    }
    Row row;
    bool v4r = false, anyr = false;
    if (!ParseAddress(local, &row.v4, &row.any, &row.localIp, &row.localPort))
      continue;
    if (!ParseAddress(remote, &v4r, &anyr, &row.remoteIp, &row.remotePort))
      continue;
    row.state = static_cast<int>(std::strtol(state.c_str(), nullptr, 16));
    row.uid = static_cast<uid_t>(std::strtoul(uid.c_str(), nullptr, 10));
    row.inode = std::strtoul(inode.c_str(), nullptr, 10);
    rows.push_back(row);
  }
  return rows;
}

constexpr uint32_t kLoopback = 0x7F000001u;

// True when a listening row can take connections made to 127.0.0.1:port.
bool ListensForLoopback(const Row& row, uint16_t port) {
  if (row.state != kStateListen || row.localPort != port)
    return false;
  return row.any || (row.v4 && row.localIp == kLoopback);
}

// True when the row is the agent's end of our connection 127.0.0.1:localPort -> 127.0.0.1:port.
bool IsPeerOfConnection(const Row& row, uint16_t port, uint16_t localPort) {
  return row.state == kStateEstablished && row.v4 && row.localIp == kLoopback &&
         row.localPort == port && row.remoteIp == kLoopback && row.remotePort == localPort;
}

// The effective user of every process that holds one of the inodes, by walking /proc/<pid>/fd.
// Processes whose descriptors cannot be read are not seen.
std::vector<std::pair<int, uid_t>> Holders(const std::string& procRoot,
                                           const std::set<unsigned long>& inodes) {
  std::vector<std::pair<int, uid_t>> holders;
  DIR* proc = opendir(procRoot.c_str());
  if (!proc)
    return holders;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0')
      continue;
    std::string fdDir = procRoot + "/" + entry->d_name + "/fd";
    DIR* fds = opendir(fdDir.c_str());
    if (!fds)
      continue;
    bool holds = false;
    while (dirent* fd = readdir(fds)) {
      if (fd->d_name[0] == '.')
        continue;
      char target[64];
      ssize_t n = readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof(target) - 1);
      if (n <= 0)
        continue;
      target[n] = '\0';
      unsigned long inode = 0;
      if (std::sscanf(target, "socket:[%lu]", &inode) == 1 && inodes.count(inode)) {
        holds = true;
        break;
      }
    }
    closedir(fds);
    if (!holds)
      continue;
    std::ifstream status(procRoot + "/" + entry->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      unsigned long real = 0, effective = 0;
      if (std::sscanf(line.c_str(), "Uid: %lu %lu", &real, &effective) == 2) {
        holders.emplace_back(static_cast<int>(pid), static_cast<uid_t>(effective));
        break;
      }
    }
  }
  closedir(proc);
  return holders;
}

bool Allowed(uid_t uid, uid_t self) {
  return uid == self || uid == 0;
}

}  // namespace

bool AgentTrust::Check(uint16_t agentPort, uint16_t localPort, std::string* why) {
  return Check(agentPort, localPort, geteuid(), "/proc", why);
}

bool AgentTrust::Check(uint16_t agentPort,
                       uint16_t localPort,
                       uid_t self,
                       const std::string& procRoot,
                       std::string* why) {
  std::vector<Row> rows = ReadTable(procRoot + "/net/tcp");
  std::vector<Row> rows6 = ReadTable(procRoot + "/net/tcp6");
  rows.insert(rows.end(), rows6.begin(), rows6.end());

  std::vector<Row> sockets;  // every socket that stands for the agent
  bool listening = false;
  for (const Row& row : rows) {
    if (ListensForLoopback(row, agentPort)) {
      listening = true;
      sockets.push_back(row);
    } else if (IsPeerOfConnection(row, agentPort, localPort)) {
      sockets.push_back(row);
    }
  }
  std::ostringstream reason;
  if (!listening) {
    reason << "no listening socket found for 127.0.0.1:" << agentPort;
    if (why)
      *why = reason.str();
    return false;
  }
  std::set<unsigned long> inodes;
  for (const Row& row : sockets) {
    // The socket's own user: the user that made it (an accepted socket takes its listener's).
    if (!Allowed(row.uid, self)) {
      reason << "the socket at port " << agentPort << " belongs to uid " << row.uid
             << ", not to uid " << self << " or root";
      if (why)
        *why = reason.str();
      return false;
    }
    if (row.inode != 0)
      inodes.insert(row.inode);
  }
  // The processes holding those sockets now (they may have changed user since).
  for (const auto& holder : Holders(procRoot, inodes)) {
    if (!Allowed(holder.second, self)) {
      reason << "process " << holder.first << " holding the socket at port " << agentPort
             << " runs as uid " << holder.second << ", not as uid " << self << " or root";
      if (why)
        *why = reason.str();
      return false;
    }
  }
  if (why)
    why->clear();
  return true;
}

}  // namespace Sarvon
