#include "common/JsonBase.h"

namespace RapidJsonHelper {

bool JsonBase::ToJson(JsonWriter&) const { return true; }

bool JsonBase::FromJson(const rapidjson::Value&) { return true; }

bool JsonBase::FromString(const std::string& text) {
  // A parse stack of 1024 bytes to begin with; it grows as deeper texts need.
  rapidjson::Document document(nullptr, 1024);
  document.Parse(text.c_str(), text.size());
  if (document.HasParseError() || !document.IsObject()) return false;
  return FromJson(document);
}

std::string JsonBase::ToString() const {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  ToJson(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace RapidJsonHelper
