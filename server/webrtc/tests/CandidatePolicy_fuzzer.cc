// Candidate texts through the candidate rules: each input line is one local candidate, so that a
// sequence can teach addresses and release held-back placeholders.
#include <cstddef>
#include <cstdint>
#include <string>

#include "server/webrtc/CandidatePolicy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  Sarvon::CandidatePolicy policy;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos)
      end = input.size();
    policy.OnLocalCandidate(input.substr(start, end - start), 0, "0");
    start = end + 1;
  }
  Sarvon::RewriteCandidate(Sarvon::SplitCandidateFields(input), {"1.2.3.4", 1}, {"10.0.0.1", 2});
  return 0;
}
