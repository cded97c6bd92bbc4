// The base of the system's JSON records (the application description, the telemetry reports):
// a record writes itself through a RapidJSON writer and reads itself from a parsed value.
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <string>

namespace RapidJsonHelper {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

class JsonBase {
 public:
  // Writes the record as one JSON object; the base writes nothing.
  virtual bool ToJson(JsonWriter& writer) const;
  // Reads the record's fields from a parsed value; the base reads nothing.
  virtual bool FromJson(const rapidjson::Value& value);
  // Records are deleted through this base as well.
  virtual ~JsonBase() = default;

  // Parses text and, when it is a JSON object, reads the fields from it. A text that is not a
  // JSON object leaves every field as it was (false).
  bool FromString(const std::string& text);
  // The record as compact JSON text (UTF-8, no white space).
  std::string ToString() const;
};

}  // namespace RapidJsonHelper
