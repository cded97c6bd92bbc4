// Reading and showing the JSON texts that reach the agent from the server and from a page.
//
// Texts from outside may be nested without end: JsonCpp reads nested values recursively and
// throws once its stack limit is passed, which would end the agent's thread. ParseJsonText reads
// at most kMaxJsonDepth levels (the messages need three) and never throws; a text it cannot read
// is refused with a reason.
#pragma once

#include <json/json.h>

#include <string>

namespace outside {

constexpr unsigned kMaxJsonDepth = 64;

// Parses text; false with a short reason in *why (when given) when it is not JSON, or nested
// deeper than kMaxJsonDepth.
bool ParseJsonText(const std::string& text, Json::Value* value, std::string* why = nullptr);

// The text as it may be printed: when it is a JSON object whose "sk" is a session key, every
// occurrence of the key shows only its beginning, as the server's own log does; any other text
// is returned as it is.
std::string WithKeyShortened(const std::string& text);

}  // namespace outside
