#include "signal/MessageFields.h"

#include <json/json.h>

namespace Sarvon {

bool MessageFields::IntOf(const Json::Value& value, int* out) {
  // Exactly what asInt accepts: null, true/false, and numbers within the 32-bit range.
  if (!value.isConvertibleTo(Json::intValue))
    return false;
  *out = value.asInt();
  return true;
}

size_t MessageFields::StringLength(const Json::Value& value) {
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!value.isString() || !value.getString(&begin, &end) || !begin)
    return 0;
  return static_cast<size_t>(end - begin);
}

bool MessageFields::TextOf(const Json::Value& value,
                           size_t maxBytes,
                           std::string* out,
                           bool* tooLong) {
  // Exactly what asString accepts: everything but arrays and objects. Only a JSON string can be
  // long; numbers and true/false give short texts.
  if (!value.isConvertibleTo(Json::stringValue))
    return false;
  if (StringLength(value) > maxBytes) {
    *tooLong = true;
    return false;
  }
  *out = value.asString();
  return true;
}

int MessageFields::Int(const char* key) {
  int value = 0;
  if (!message_.isObject() || !IntOf(message_[key], &value)) {
    Fail(key, false);
    return 0;
  }
  return value;
}

std::string MessageFields::Text(const char* key, size_t maxBytes) {
  std::string value;
  bool tooLong = false;
  if (!message_.isObject() || !TextOf(message_[key], maxBytes, &value, &tooLong)) {
    Fail(key, tooLong);
    return "";
  }
  return value;
}

std::string MessageFields::RequiredText(const char* key, size_t maxBytes) {
  if (!message_.isObject() || !message_[key].isString()) {
    Fail(key, false);
    return "";
  }
  if (StringLength(message_[key]) > maxBytes) {
    Fail(key, true);
    return "";
  }
  return message_[key].asString();
}

void MessageFields::Fail(const char* key, bool tooLong) {
  if (bad_.empty()) {
    bad_ = key;
    tooLong_ = tooLong;
  }
}

}  // namespace Sarvon
