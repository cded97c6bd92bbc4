// Turns a report payload back into its text: strict standard base64 (Sarvon::Base64DecodeStrict),
// then one complete bzip2 stream.
#pragma once

#include <string>

namespace omrix {

// Decoded texts longer than this are refused (a guard against streams that expand without end;
// the longest compressed report the library sends is 16 MiB).
constexpr size_t kMaxReportText = 64u << 20;

// Decompresses one whole bzip2 stream; trailing bytes after it count as an error.
bool DecompressBzip2(const std::string& compressed, std::string* text, std::string* error);

// Both steps; on failure error says which went wrong.
bool DecodeReportPayload(const std::string& payload, std::string* text, std::string* error);

}  // namespace omrix
