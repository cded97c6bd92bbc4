// The rules every local ICE candidate passes before it is sent to the client: IPv6 candidates
// and texts with too few fields are dropped; per network interface the private host address and
// the public address that a TURN server reports (the related address of the interface's first
// relay candidate) are learnt; a placeholder server-reflexive candidate (its connection address
// holds '%') is completed with those two addresses, or held back until both are known.
//
// Threads: one thread only, the WebRTC layer's signalling thread (the server's main thread).
// Owner: WebRTCConductor. Clear() forgets every table, so that nothing of one client's session
// reaches the next one.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Sarvon {

struct CandidateAddress {
  std::string ip;
  int port = 0;

  bool operator==(const CandidateAddress& other) const {
    return ip == other.ip && port == other.port;
  }
};

// A candidate to hand to the client, with its media section.
struct LocalCandidate {
  std::string text;
  int sdpMLineIndex = 0;
  std::string sdpMid;

  bool operator==(const LocalCandidate& other) const {
    return text == other.text && sdpMLineIndex == other.sdpMLineIndex && sdpMid == other.sdpMid;
  }
};

// Fields of a candidate text, split at runs of white space.
std::vector<std::string> SplitCandidateFields(const std::string& text);
// 10/8, 127/8, 192.168/16 and 172.16/12 by their leading text; link-local 169.254 is not private.
bool IsPrivateIPv4(const std::string& ip);
// A port field: decimal digits only, 0 to 65535. False (and *port untouched) otherwise.
bool ParseCandidatePort(const std::string& text, int* port);
// Field 4 and 5 become the external address, the words after "raddr" and "rport" the host
// address; the fields are joined with one blank.
std::string RewriteCandidate(std::vector<std::string> fields,
                             const CandidateAddress& external,
                             const CandidateAddress& host);

class CandidatePolicy {
 public:
  // Candidate fields: 0 foundation, ..., 4 connection address, 5 port, then "typ" <type>.
  static constexpr size_t kMinFields = 8;

  // One local candidate as the WebRTC layer wrote it. Returns what to send now, in order: the
  // candidate itself (unchanged or completed) and any held-back placeholders it released.
  // Every decision is written to the server log.
  std::vector<LocalCandidate> OnLocalCandidate(const std::string& text,
                                               int sdpMLineIndex,
                                               const std::string& sdpMid);
  void Clear();

  // For tests: the learnt addresses (null when unknown) and the held-back count.
  const CandidateAddress* HostAddress(int networkId) const;
  const CandidateAddress* ExternalAddress(int networkId) const;
  size_t PendingCount() const { return pendingSrflx_.size(); }

 private:
  struct Pending {
    LocalCandidate candidate;
    int networkId;
  };

  void FlushSrflxCandidates(int networkId, std::vector<LocalCandidate>* out);

  std::map<int, CandidateAddress> hostAddrs_;      // latest private host address per network
  std::map<int, CandidateAddress> externalAddrs_;  // first relay's related address, kept
  std::vector<Pending> pendingSrflx_;              // arrival order
};

}  // namespace Sarvon
