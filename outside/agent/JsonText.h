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

// The text with the value of every "a=ice-pwd:" line of a session description in it (a run of
// ICE characters) replaced by "***", as the server's log shows a description.
std::string WithIcePasswordsHidden(const std::string& text);

// A peer chooses how long its texts are: an event line shows a text whole up to kShownWhole
// bytes, and a longer one only by its length and its first kShownPrefix bytes (CutForShow), so
// that the output grows by a bound per message.
constexpr size_t kShownWhole = 64 * 1024;
constexpr size_t kShownPrefix = 200;

// Text as one JSON string (UTF-8 kept), fit for one line.
std::string Quoted(const std::string& text);
// "cut <length> " and the first kShownPrefix bytes of text as a JSON string, ending before a
// UTF-8 character that does not fit whole.
std::string CutForShow(const std::string& text);

}  // namespace outside
