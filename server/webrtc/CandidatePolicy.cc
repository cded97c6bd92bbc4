/*
 * Filters and completes a session's local ICE candidates before they reach the client.
 * OnLocalCandidate splits each text into fields and drops IPv6 and short ones. Per network id it
 * learns the private host address, and the external address from a relay's related address. It
 * then passes the text on, completes a '%' placeholder srflx with RewriteCandidate, or queues it.
 * A later relay releases queued placeholders through FlushSrflxCandidates, and the tables live
 * until Clear.
 */
#include "server/webrtc/CandidatePolicy.h"

#include <cctype>

#include "common/Log.h"

namespace Sarvon {

namespace {

// Accepts only one to ten ASCII digits whose value is at most max; *value is written only on
// success.
bool ParseDecimal(const std::string& text, long max, long* value) {
  if (text.empty() || text.size() > 10)
    return false;
  long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    result = result * 10 + (c - '0');
  }
  if (result > max)
    return false;
  *value = result;
  return true;
}

// The field after the first one equal to name; empty when there is none.
std::string ValueAfter(const std::vector<std::string>& fields, const char* name) {
  // Only the first match counts; a name in the last field yields the empty string, which
  // ParseDecimal refuses.
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i] == name)
      return i + 1 < fields.size() ? fields[i + 1] : std::string();
  }
  return std::string();
}

// A missing or unreadable network id is network 0.
int NetworkId(const std::vector<std::string>& fields) {
  long id = 0;
  // Values above 0x7fffffff fall back to network 0 as well, so the cast below keeps the parsed
  // value.
  if (!ParseDecimal(ValueAfter(fields, "network-id"), 0x7fffffff, &id))
    return 0;
  return static_cast<int>(id);
}

}  // namespace

std::vector<std::string> SplitCandidateFields(const std::string& text) {
  std::vector<std::string> fields;
  size_t i = 0;
  // Leading, trailing and repeated white space produce no empty fields: "  a  b " gives {"a",
  // "b"}.
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
      ++i;
    if (i > start)
      fields.emplace_back(text, start, i - start);
  }
  return fields;
}

bool IsPrivateIPv4(const std::string& ip) {
  if (ip.rfind("10.", 0) == 0 || ip.rfind("127.", 0) == 0 || ip.rfind("192.168.", 0) == 0)
    return true;
  if (ip.rfind("172.", 0) != 0)
    return false;
  size_t dot = ip.find('.', 4);
  if (dot == std::string::npos)
    return false;
  long octet = 0;
  if (!ParseDecimal(ip.substr(4, dot - 4), 255, &octet))
    return false;
  return octet >= 16 && octet <= 31;
}

bool ParseCandidatePort(const std::string& text, int* port) {
  long value = 0;
  if (!ParseDecimal(text, 65535, &value))
    return false;
  *port = static_cast<int>(value);
  return true;
}

std::string RewriteCandidate(std::vector<std::string> fields,
                             const CandidateAddress& external,
                             const CandidateAddress& host) {
  if (fields.size() > 5) {
    fields[4] = external.ip;
    fields[5] = std::to_string(external.port);
  }
  // Every raddr and rport word is rewritten, not only the first; a keyword in the last field has
  // no value and is left alone.
  for (size_t i = 0; i + 1 < fields.size(); ++i) {
    if (fields[i] == "raddr")
      fields[i + 1] = host.ip;
    else if (fields[i] == "rport")
      fields[i + 1] = std::to_string(host.port);
  }
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i)
      text += ' ';
    text += fields[i];
  }
  return text;
}

std::vector<LocalCandidate> CandidatePolicy::OnLocalCandidate(const std::string& text,
                                                              int sdpMLineIndex,
                                                              const std::string& sdpMid) {
  std::vector<LocalCandidate> out;
  std::vector<std::string> fields = SplitCandidateFields(text);
  // The indexing of fields[4] and fields[5] below relies on this test.
  if (fields.size() < kMinFields) {
    WriteLog(kLogYellow, "INFO", "Malformed Candidate (too few fields): %s", text.c_str());
    return out;
  }
  const std::string type = ValueAfter(fields, "typ");
  const int networkId = NetworkId(fields);
  const std::string& address = fields[4];

  // A colon marks an IPv6 address; such candidates are dropped before any address is learnt from
  // them.
  if (address.find(':') != std::string::npos) {
    WriteLog(kLogYellow, "INFO", "Filtered IPv6 Candidate: %s", text.c_str());
    return out;
  }

  // A host candidate with a real address records it per network id, and a later one on the same
  // network replaces it. When the address or port is refused, nothing is recorded, but the
  // candidate is still sent below.
  if (type == "host" && address.find('%') == std::string::npos) {
    int port = 0;
    if (!IsPrivateIPv4(address)) {
      WriteLog(kLogYellow, "INFO",
               "Skipping srflx fill for non-standard host IP %s (network-id %d)", address.c_str(),
               networkId);
    } else if (!ParseCandidatePort(fields[5], &port)) {
      WriteLog(kLogYellow, "INFO", "Skipping srflx fill for host port %s (network-id %d)",
               fields[5].c_str(), networkId);
    } else {
      hostAddrs_[networkId] = CandidateAddress{address, port};
    }
  }

  if (type == "relay") {
    // Only the first raddr/rport pair is considered; placeholders it releases go out before the
    // relay candidate itself.
    for (size_t i = 0; i + 3 < fields.size(); ++i) {
      // The pair must appear as raddr <ip> rport <port>; i + 3 < size keeps fields[i + 3] in
      // range.
      if (fields[i] != "raddr" || fields[i + 2] != "rport")
        continue;
      int port = 0;
      // Only the first usable relay per network sets the external address; an unreadable port
      // leaves it unset for a later relay.
      if (externalAddrs_.count(networkId) == 0 && ParseCandidatePort(fields[i + 3], &port)) {
        externalAddrs_[networkId] = CandidateAddress{fields[i + 1], port};
        WriteLog(kLogWhite, "INFO", "Got external addr for network-id %d: %s:%s", networkId,
                 fields[i + 1].c_str(), fields[i + 3].c_str());
        FlushSrflxCandidates(networkId, &out);
      }
      break;
    }
  }

  // Any candidate other than a placeholder srflx, relays included, goes out unchanged; a srflx
  // with a real address counts as ordinary.
  if (type != "srflx" || address.find('%') == std::string::npos) {
    WriteLog(kLogYellow, "INFO", "OnIceCandidate: %s", text.c_str());
    out.push_back(LocalCandidate{text, sdpMLineIndex, sdpMid});
    return out;
  }

  auto external = externalAddrs_.find(networkId);
  auto host = hostAddrs_.find(networkId);
  // With both addresses known, the placeholder is completed at once instead of being queued.
  if (external != externalAddrs_.end() && host != hostAddrs_.end()) {
    std::string filled = RewriteCandidate(std::move(fields), external->second, host->second);
    WriteLog(kLogGreen, "INFO", "Filled srflx Candidate: %s", filled.c_str());
    out.push_back(LocalCandidate{std::move(filled), sdpMLineIndex, sdpMid});
    return out;
  }
  WriteLog(kLogYellow, "INFO", "Queued srflx Candidate pending external addr (network-id %d)",
           networkId);
  pendingSrflx_.push_back(Pending{LocalCandidate{text, sdpMLineIndex, sdpMid}, networkId});
  return out;
}

void CandidatePolicy::FlushSrflxCandidates(int networkId, std::vector<LocalCandidate>* out) {
  auto external = externalAddrs_.find(networkId);
  auto host = hostAddrs_.find(networkId);
  // Only the relay branch of OnLocalCandidate calls this, just after setting the external address.
  if (external == externalAddrs_.end() || host == hostAddrs_.end())
    return;
  for (auto it = pendingSrflx_.begin(); it != pendingSrflx_.end();) {
    if (it->networkId != networkId) {
      ++it;
      continue;
    }
    std::string filled =
        RewriteCandidate(SplitCandidateFields(it->candidate.text), external->second, host->second);
    WriteLog(kLogGreen, "INFO", "Filled srflx Candidate (flush): %s", filled.c_str());
    out->push_back(
        LocalCandidate{std::move(filled), it->candidate.sdpMLineIndex, it->candidate.sdpMid});
    it = pendingSrflx_.erase(it);
  }
}

void CandidatePolicy::Clear() {
  hostAddrs_.clear();
  externalAddrs_.clear();
  pendingSrflx_.clear();
}

const CandidateAddress* CandidatePolicy::HostAddress(int networkId) const {
  auto it = hostAddrs_.find(networkId);
  return it == hostAddrs_.end() ? nullptr : &it->second;
}

const CandidateAddress* CandidatePolicy::ExternalAddress(int networkId) const {
  auto it = externalAddrs_.find(networkId);
  return it == externalAddrs_.end() ? nullptr : &it->second;
}

}  // namespace Sarvon
