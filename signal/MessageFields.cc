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

bool MessageFields::TextOf(const Json::Value& value, std::string* out) {
  // Exactly what asString accepts: everything but arrays and objects.
  if (!value.isConvertibleTo(Json::stringValue))
    return false;
  *out = value.asString();
  return true;
}

int MessageFields::Int(const char* key) {
  int value = 0;
  if (!message_.isObject() || !IntOf(message_[key], &value)) {
    Fail(key);
    return 0;
  }
  return value;
}

std::string MessageFields::Text(const char* key) {
  std::string value;
  if (!message_.isObject() || !TextOf(message_[key], &value)) {
    Fail(key);
    return "";
  }
  return value;
}

std::string MessageFields::RequiredText(const char* key) {
  if (!message_.isObject() || !message_[key].isString()) {
    Fail(key);
    return "";
  }
  return message_[key].asString();
}

void MessageFields::Fail(const char* key) {
  if (bad_.empty())
    bad_ = key;
}

}  // namespace Sarvon
