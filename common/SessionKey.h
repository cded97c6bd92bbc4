// The session key: the lower-case MD5 hex digest of a fresh GUID's key text. The server makes one
// at start; the signalling library makes a new one by the same recipe when the agent signs the
// client out.
#pragma once

#include <string>

#include "platform/Guid.h"

namespace Sarvon {

// A new session key of 32 lower-case hex characters, or an empty text when no GUID can be made.
std::string MakeSessionToken();

// The key of a given GUID: MD5 hex of its fields as "%08X%04X%04x" and eight "%02X" bytes (only
// the third field in lower case, no hyphens or braces).
std::string SessionTokenOf(const platform::Guid& guid);

// A key as it may appear in a log line: at most its first 8 characters.
std::string SessionKeyForLog(const std::string& key);

}  // namespace Sarvon
