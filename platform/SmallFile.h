// Small state files of the stand-ins under the platform root: reading one whole, replacing one
// atomically (a temporary file renamed over it, so a reader in another process sees the old or
// the new text, never a part), and the hexadecimal form their raw bytes are kept in.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The whole file; false when it cannot be opened or read to its end.
bool ReadSmallFile(const std::string& path, std::string* text);

// The lines of a text, split at each '\n': a last line without one counts, a final '\n' opens no
// empty line, and a '\r' before a '\n' is kept (callers that accept CRLF drop it).
std::vector<std::string> SplitLines(const std::string& text);

// Writes "<path>.tmp.<pid>" and renames it over path; false with the last error set.
bool ReplaceFile(const std::string& path, const std::string& text);

// Bytes as lower-case hexadecimal digits, and back (false for an odd count or another character).
std::string HexText(const std::string& bytes);
bool HexBytes(const std::string& text, std::string* bytes);

}  // namespace platform
