#include "signal/MessageFields.h"

#include <json/json.h>

namespace Sarvon {

bool MessageFields::IntOf(const Json::Value& value, int* out) {
  // Exactly what asInt accepts: null, true/false, and numbers within the 32-bit range.
  if (!value.isConvertibleTo(Json::intValue)) return false;
  *out = value.asInt();
  return true;
}

bool MessageFields::TextOf(const Json::Value& value, std::string* out) {
  // Exactly what asString accepts: everything but arrays and objects.
  if (!value.isConvertibleTo(Json::stringValue)) return false;
  *out = value.asString();
  return true;
}

int MessageFields::Int(const char* key) {
  int value = 0;
  if (!m_message.isObject() || !IntOf(m_message[key], &value)) {
    Fail(key);
    return 0;
  }
  return value;
}

std::string MessageFields::Text(const char* key) {
  std::string value;
  if (!m_message.isObject() || !TextOf(m_message[key], &value)) {
    Fail(key);
    return "";
  }
  return value;
}

std::string MessageFields::RequiredText(const char* key) {
  if (!m_message.isObject() || !m_message[key].isString()) {
    Fail(key);
    return "";
  }
  return m_message[key].asString();
}

void MessageFields::Fail(const char* key) {
  if (m_bad.empty()) m_bad = key;
}

}  // namespace Sarvon
