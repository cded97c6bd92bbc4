#include "common/JsonBase.h"

namespace RapidJsonHelper {

bool JsonBase::ToJson(JsonWriter&) const {
  return true;
}

bool JsonBase::FromJson(const rapidjson::Value&) {
  return true;
}

bool JsonBase::FromString(const std::string& text) {
  // A parse stack of 1024 bytes to begin with; it grows as deeper texts need. The iterative
  // parser keeps nesting on that stack, not the thread's: a deeply nested text from outside
  // cannot overflow the thread's stack.
  rapidjson::Document document(nullptr, 1024);
  document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
  if (document.HasParseError() || !document.IsObject())
    return false;
  return FromJson(document);
}

std::string JsonBase::ToString() const {
  rapidjson::StringBuffer buffer;
  JsonWriter writer(buffer);
  ToJson(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace RapidJsonHelper
