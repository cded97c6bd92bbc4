/*
 * Validates SDP and ICE candidate text by hand, line by line and field by field, with small
 * helpers for digit ranges, printable tokens, ICE characters, host names and fingerprints.
 * CheckSessionDescription walks the description once. It tracks which session-level lines have
 * appeared and whether each media section, on its own or through session-level lines, carries ICE
 * credentials and a fingerprint, and it hands every candidate line to CheckCandidate. Both checks
 * stop at the first fault and write its reason through a reference bound either to the caller's
 * error string or to a local throwaway. MediaIds, AcceptsVideo, NamesHost and
 * WithoutHostNameCandidates read texts without validating them.
 */
#include "rtc/SdpCheck.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdint>
#include <sstream>

namespace rtc {
namespace {

// Splits on any run of whitespace, so spaces, tabs, '\r' and '\n' all separate fields and leading
// or trailing whitespace yields no empty field; an all-blank text gives an empty vector.
std::vector<std::string> SplitFields(const std::string& text) {
  std::vector<std::string> fields;
  std::istringstream in(text);
  std::string field;
  while (in >> field)
    fields.push_back(field);
  return fields;
}

// Empty text and text longer than maxLen fail; only ASCII '0' to '9' pass, so signs, spaces and
// '+' are refused.
bool AllDigits(const std::string& s, size_t maxLen) {
  if (s.empty() || s.size() > maxLen)
    return false;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

bool InRange(const std::string& s, size_t maxLen, uint64_t lo, uint64_t hi) {
  if (!AllDigits(s, maxLen))
    return false;
  // AllDigits has bounded the length, so v stays below 10^maxLen and cannot overflow for the
  // callers' maxLen of at most 10; e.g. a priority of 9999999999 is computed exactly and then
  // fails the 0xFFFFFFFF bound.
  uint64_t v = 0;
  for (char c : s)
    v = v * 10 + static_cast<uint64_t>(c - '0');
  return v >= lo && v <= hi;
}

// A token here is 1 to maxLen bytes from 0x21 to 0x7e: printable ASCII without space.
bool IsToken(const std::string& s, size_t maxLen) {
  if (s.empty() || s.size() > maxLen)
    return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7f)
      return false;
  }
  return true;
}

// Letters, digits, '+' and '/' only; the byte goes to std::isalnum as unsigned char so bytes above
// 0x7f are not passed as negative values.
bool IsIceChars(const std::string& s, size_t minLen, size_t maxLen) {
  if (s.size() < minLen || s.size() > maxLen)
    return false;
  for (unsigned char c : s) {
    if (!std::isalnum(c) && c != '+' && c != '/')
      return false;
  }
  return true;
}

bool EqualsNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  // The loop stops at the end of the shorter text and this test demands both ended together, so
  // "udpx" and "ud" both fail against "udp" while "UDP" passes.
  return i == a.size() && b[i] == 0;
}

// Labels separated by single dots, each 1 to 63 letters, digits or '-' and not starting with '-',
// at most 253 bytes in all. A leading dot, ".." or a trailing dot all meet an empty label and
// fail; e.g. "host." resets labelLen at the dot and is refused by the final test.
bool IsHostName(const std::string& s) {
  if (s.empty() || s.size() > 253)
    return false;
  size_t labelLen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = s[i];
    if (c == '.') {
      if (labelLen == 0)
        return false;
      labelLen = 0;
      continue;
    }
    if (!std::isalnum(c) && c != '-')
      return false;
    if (c == '-' && labelLen == 0)
      return false;
    if (++labelLen > 63)
      return false;
  }
  return labelLen > 0;
}

bool IsFingerprint(const std::string& value) {
  const std::vector<std::string> f = SplitFields(value);
  if (f.size() != 2 || !IsToken(f[0], 16))
    return false;
  const std::string& hex = f[1];
  // Two fields are expected: a hash name token of at most 16 bytes and hex pairs joined by colons.
  // n pairs take 3n-1 characters, so the length is 2 modulo 3 and at least 5 (two pairs), and
  // every position with i % 3 == 2 must be ':'; for "AB:CD:EF", length 8, positions 2 and 5 are
  // colons and the rest hex digits.
  if (hex.size() < 5 || hex.size() % 3 != 2)
    return false;
  for (size_t i = 0; i < hex.size(); ++i) {
    const unsigned char c = hex[i];
    if (i % 3 == 2 ? c != ':' : !std::isxdigit(c))
      return false;
  }
  return true;
}

std::string LineError(size_t line, const std::string& what) {
  return "line " + std::to_string(line) + ": " + what;
}

// A dotted IPv4 or an IPv6 address.
bool IsIpAddress(const std::string& text) {
  // Sixteen bytes hold either binary form; the parsed bytes are not used, only whether inet_pton
  // returns 1.
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

}  // namespace

bool SdpCheck::IsAddressOrHostName(const std::string& text) {
  if (IsIpAddress(text))
    return true;
  // A text of digits and dots that is no IPv4 address is no host name either.
  bool numeric = !text.empty();
  for (char c : text)
    numeric = numeric && (std::isdigit(static_cast<unsigned char>(c)) || c == '.');
  // E.g. "1.2.3.4.5" fails inet_pton and is only digits and dots, so it is refused; "abc.local"
  // goes on to IsHostName and passes.
  return !numeric && IsHostName(text);
}

bool SdpCheck::NamesHost(const std::string& candidate) {
  // Works with or without "a="; the connection address is the fifth field after "candidate:"
  // (foundation, component, transport, priority, address). Any text there that inet_pton does not
  // read as IPv4 or IPv6 counts as a host name, and the other fields are not checked.
  const size_t start = candidate.compare(0, 2, "a=") == 0 ? 2 : 0;
  if (candidate.compare(start, 10, "candidate:") != 0)
    return false;
  const std::vector<std::string> f = SplitFields(candidate.substr(start + 10));
  return f.size() >= 5 && !IsIpAddress(f[4]);
}

std::string SdpCheck::WithoutHostNameCandidates(const std::string& sdp, size_t* dropped) {
  std::string kept;
  kept.reserve(sdp.size());
  size_t count = 0;
  size_t pos = 0;
  while (pos < sdp.size()) {
    const size_t end = sdp.find('\n', pos);
    const size_t next = end == std::string::npos ? sdp.size() : end + 1;
    // Each piece keeps its own '\n' (the last may lack one), so kept lines are appended byte for
    // byte with their original line ends; the 12-byte prefix test picks out candidate attributes,
    // and NamesHost's whitespace splitting ignores a trailing '\r' or '\n'.
    if (sdp.compare(pos, 12, "a=candidate:") == 0 && NamesHost(sdp.substr(pos, next - pos)))
      ++count;
    else
      kept.append(sdp, pos, next - pos);
    pos = next;
  }
  if (dropped)
    *dropped = count;
  return kept;
}

bool SdpCheck::CheckCandidate(const std::string& text,
                              std::string* normalized,
                              std::string* error) {
  std::string tmp;
  std::string& why = error ? *error : tmp;
  std::string s = text;
  // Line ends and "a=" are stripped before the length check, so kMaxCandidateSize bounds the
  // "candidate:..." form that *normalized receives.
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
    s.pop_back();
  if (s.compare(0, 2, "a=") == 0)
    s.erase(0, 2);
  if (s.size() > kMaxCandidateSize) {
    why = "candidate too long";
    return false;
  }
  // Stricter than description lines: a tab fails here too, as does every byte below 0x20 and every
  // byte from 0x7f up.
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7f) {
      why = "candidate has a control or non-ASCII character";
      return false;
    }
  }
  static const char kPrefix[] = "candidate:";
  if (s.compare(0, sizeof(kPrefix) - 1, kPrefix) != 0) {
    why = "not a candidate attribute";
    return false;
  }
  std::vector<std::string> f = SplitFields(s.substr(sizeof(kPrefix) - 1));
  if (f.size() < 8) {
    why = "candidate has too few fields";
    return false;
  }
  if (!IsIceChars(f[0], 1, 32)) {
    why = "bad foundation";
    return false;
  }
  // Component ids 1 to 256 in at most three digits, so "0", "257" and "0001" fail.
  if (!InRange(f[1], 3, 1, 256)) {
    why = "bad component id";
    return false;
  }
  if (!EqualsNoCase(f[2], "udp") && !EqualsNoCase(f[2], "tcp") && !EqualsNoCase(f[2], "ssltcp")) {
    why = "bad transport";
    return false;
  }
  // At most ten digits and within 32 bits, 0 to 4294967295.
  if (!InRange(f[3], 10, 0, 0xFFFFFFFFull)) {
    why = "bad priority";
    return false;
  }
  if (!IsAddressOrHostName(f[4])) {
    why = "bad connection address";
    return false;
  }
  if (!InRange(f[5], 5, 0, 65535)) {
    why = "bad port";
    return false;
  }
  if (f[6] != "typ") {
    why = "missing typ";
    return false;
  }
  if (f[7] != "host" && f[7] != "srflx" && f[7] != "prflx" && f[7] != "relay") {
    why = "bad candidate type";
    return false;
  }
  // Extensions come as name/value pairs, so an odd count past the eight fixed fields means a name
  // without its value; testing this first keeps f[i + 1] in range in the loop.
  if ((f.size() - 8) % 2 != 0) {
    why = "extension without value";
    return false;
  }
  for (size_t i = 8; i < f.size(); i += 2) {
    const std::string& name = f[i];
    const std::string& value = f[i + 1];
    if (!IsToken(name, 64) || !IsToken(value, 256)) {
      why = "bad extension";
      return false;
    }
    // Only raddr and rport get their values checked further; any other name passes with any token
    // value.
    if (name == "raddr" && !IsAddressOrHostName(value)) {
      why = "bad related address";
      return false;
    }
    if (name == "rport" && !InRange(value, 5, 0, 65535)) {
      why = "bad related port";
      return false;
    }
  }
  // Written only on success, so the caller's string is untouched when the candidate is refused.
  if (normalized)
    *normalized = s;
  return true;
}

bool SdpCheck::CheckSessionDescription(const std::string& sdp, std::string* error) {
  std::string tmp;
  // why refers to the caller's string or to tmp, so every failure path can assign it without
  // testing for null.
  std::string& why = error ? *error : tmp;
  if (sdp.empty()) {
    why = "empty description";
    return false;
  }
  if (sdp.size() > kMaxSdpSize) {
    why = "description too long";
    return false;
  }
  bool sawOrigin = false, sawName = false, sawTiming = false;
  bool sessionUfrag = false, sessionPwd = false, sessionFingerprint = false;
  int media = 0;
  bool mediaUfrag = false, mediaPwd = false, mediaFingerprint = false;
  // Closes the current section: called at each m= line for the section before it and once after
  // the last line. A section passes when both ICE credentials and a fingerprint appear, each
  // either at session level or in the section; e.g. a session-level a=ice-ufrag with a media-level
  // a=ice-pwd suffices. The error names the 1-based section number and the line being read when
  // the check ran.
  auto closeMedia = [&](size_t line) {
    if (media == 0)
      return true;
    if (!(sessionUfrag || mediaUfrag) || !(sessionPwd || mediaPwd)) {
      why = LineError(line, "media section " + std::to_string(media) + " has no ICE credentials");
      return false;
    }
    if (!(sessionFingerprint || mediaFingerprint)) {
      why = LineError(line, "media section " + std::to_string(media) + " has no fingerprint");
      return false;
    }
    return true;
  };

  size_t lineNo = 0;
  size_t pos = 0;
  while (pos < sdp.size()) {
    size_t end = sdp.find('\n', pos);
    const bool last = end == std::string::npos;
    std::string line = sdp.substr(pos, last ? std::string::npos : end - pos);
    pos = last ? sdp.size() : end + 1;
    ++lineNo;
    // Lines may end in "\n" or "\r\n"; the '\r' is dropped before any test.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // An empty line is tolerated only as the last line of the text, e.g. a description ending in
    // "\r\n\r\n"; anywhere else it fails.
    if (line.empty()) {
      if (pos >= sdp.size())
        break;  // a final line end
      why = LineError(lineNo, "empty line");
      return false;
    }
    for (unsigned char c : line) {
      // Tabs and bytes from 0x80 up are allowed; other bytes below 0x20 and 0x7f are not.
      if ((c < 0x20 && c != '\t') || c == 0x7f) {
        why = LineError(lineNo, "control character");
        return false;
      }
    }
    // Every line must be a lowercase letter and '='; the value is everything after those two bytes
    // and may be empty.
    if (line.size() < 2 || line[0] < 'a' || line[0] > 'z' || line[1] != '=') {
      why = LineError(lineNo, "not a <type>=<value> line");
      return false;
    }
    const char type = line[0];
    const std::string value = line.substr(2);
    // The first line must be exactly "v=0"; any later v= line fails just below.
    if (lineNo == 1) {
      if (line != "v=0") {
        why = LineError(lineNo, "first line is not v=0");
        return false;
      }
      continue;
    }
    if (type == 'v') {
      why = LineError(lineNo, "second v= line");
      return false;
    }
    if (type == 'o') {
      // The origin needs six whitespace-separated fields; s= and t= are only recorded as seen.
      if (SplitFields(value).size() != 6) {
        why = LineError(lineNo, "bad origin");
        return false;
      }
      sawOrigin = true;
    } else if (type == 's') {
      sawName = true;
    } else if (type == 't') {
      sawTiming = true;
    } else if (type == 'm') {
      // Origin, name and timing are required only before the first m= line; once media is nonzero
      // this test is skipped.
      if (media == 0 && !(sawOrigin && sawName && sawTiming)) {
        why = LineError(lineNo, "media before origin, session name and timing");
        return false;
      }
      if (!closeMedia(lineNo))
        return false;
      const std::vector<std::string> f = SplitFields(value);
      if (f.size() < 4 || (f[0] != "audio" && f[0] != "video" && f[0] != "application" &&
                           f[0] != "text" && f[0] != "message")) {
        why = LineError(lineNo, "bad media line");
        return false;
      }
      // The port may carry a count after '/', as in "9/2", of which only "9" is checked as 0 to
      // 65535; f[2] is the protocol token and fields from f[3] on are formats.
      const std::string port = f[1].substr(0, f[1].find('/'));
      if (!InRange(port, 5, 0, 65535) || !IsToken(f[2], 64)) {
        why = LineError(lineNo, "bad media line");
        return false;
      }
      for (size_t i = 3; i < f.size(); ++i) {
        if (!IsToken(f[i], 64)) {
          why = LineError(lineNo, "bad media format");
          return false;
        }
      }
      ++media;
      // Media-level flags restart with each section while the session-level flags persist across
      // all sections.
      mediaUfrag = mediaPwd = mediaFingerprint = false;
    } else if (type == 'a') {
      const size_t colon = value.find(':');
      const std::string name = value.substr(0, colon);
      // For "a=ice-pwd:xyz" name is "ice-pwd" and arg "xyz"; without a colon arg is empty, so a
      // bare "a=ice-ufrag" fails the token test.
      const std::string arg = colon == std::string::npos ? std::string() : value.substr(colon + 1);
      if (name == "candidate") {
        std::string candidateError;
        // value still holds "candidate:...", the form CheckCandidate takes; its reason is prefixed
        // with this line's number.
        if (!CheckCandidate(value, nullptr, &candidateError)) {
          why = LineError(lineNo, candidateError);
          return false;
        }
      } else if (name == "ice-ufrag" || name == "ice-pwd") {
        if (!IsToken(arg, 256)) {
          why = LineError(lineNo, "bad " + name);
          return false;
        }
        // Credentials seen before the first m= line count for every section; later ones count only
        // for the current section.
        bool& flag = name == "ice-ufrag" ? (media ? mediaUfrag : sessionUfrag)
                                         : (media ? mediaPwd : sessionPwd);
        flag = true;
      } else if (name == "fingerprint") {
        if (!IsFingerprint(arg)) {
          why = LineError(lineNo, "bad fingerprint");
          return false;
        }
        (media ? mediaFingerprint : sessionFingerprint) = true;
      } else if (name == "setup") {
        // setup must be one of four values; attributes with any name not tested here pass
        // unchecked.
        if (arg != "actpass" && arg != "active" && arg != "passive" && arg != "holdconn") {
          why = LineError(lineNo, "bad setup");
          return false;
        }
      } else if (name == "mid") {
        if (!IsToken(arg, 64)) {
          why = LineError(lineNo, "bad mid");
          return false;
        }
      }
    }
  }
  // A description without m= lines fails; otherwise the last section is closed here, with lineNo,
  // the last line read, in its error.
  if (media == 0) {
    why = "no media section";
    return false;
  }
  return closeMedia(lineNo);
}

std::vector<std::string> SdpCheck::MediaIds(const std::string& sdp) {
  std::vector<std::string> mids;
  std::istringstream in(sdp);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.compare(0, 2, "m=") == 0) {
      // Each m= line opens an empty entry and an a=mid: line sets the entry of the section it
      // follows; an a=mid: before any m= line is ignored and a second one in a section replaces
      // the first. Nothing is validated here.
      mids.emplace_back();
    } else if (line.compare(0, 6, "a=mid:") == 0 && !mids.empty()) {
      mids.back() = line.substr(6);
    }
  }
  return mids;
}

bool SdpCheck::AcceptsVideo(const std::string& sdp) {
  std::istringstream in(sdp);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 8, "m=video ") != 0)
      continue;
    const std::vector<std::string> f = SplitFields(line.substr(2));
    // f[0] is "video" and f[1] the port; the part before any '/' is compared with "0", so "9" or
    // "9/2" accept while "0" refuses. A trailing '\r' is whitespace to SplitFields, and the first
    // accepting video section ends the search.
    if (f.size() > 1 && f[1].substr(0, f[1].find('/')) != "0")
      return true;
  }
  return false;
}

}  // namespace rtc
