// Typed reading of a received message's members with the JSON reader's own conversions (a
// number or true/false read as a text gives its text, a fractional number read as an integer is
// cut to its whole part, true/false read as an integer is 1/0). A member that the reader cannot
// convert (a text, array or object read as an integer, a number beyond 32 bits, an array or
// object read as a text) is noted instead of thrown about, so that the caller can drop the
// whole message before it changes anything. So is a text longer than the caller's limit, which
// is measured before the text is copied.
#pragma once

#include <cstddef>
#include <string>

namespace Json {
class Value;
}

namespace Sarvon {

class MessageFields {
 public:
  explicit MessageFields(const Json::Value& message) : message_(message) {}

  // A signed 32-bit integer; 0 when missing or null.
  int Int(const char* key);
  // A text of at most maxBytes; empty when missing or null.
  std::string Text(const char* key, size_t maxBytes);
  // A member that must be there as a JSON string of at most maxBytes.
  std::string RequiredText(const char* key, size_t maxBytes);

  // Whether every member read so far had the right type and length, the first that had not, and
  // whether that one was too long (its type was right).
  bool Ok() const { return bad_.empty(); }
  const std::string& Bad() const { return bad_; }
  bool TooLong() const { return tooLong_; }

  // The same rules for a value that is not a member (an element of an array). TextOf leaves
  // *tooLong alone unless the text is over maxBytes.
  static bool IntOf(const Json::Value& value, int* out);
  static bool TextOf(const Json::Value& value, size_t maxBytes, std::string* out, bool* tooLong);
  // The length of a JSON string without copying it (0 for any other value).
  static size_t StringLength(const Json::Value& value);

 private:
  void Fail(const char* key, bool tooLong);

  const Json::Value& message_;
  std::string bad_;
  bool tooLong_ = false;
};

}  // namespace Sarvon
