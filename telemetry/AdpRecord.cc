/*
 * Builds every report record's JSON from a single field list. AllFields puts the common fields
 * first, then the kind's own, each a key with a pointer to a text or number member. ToJson writes
 * through those pointers and FromJson assigns through them, so both always follow the same list.
 */
#include "telemetry/AdpRecord.h"

#include <cstring>

namespace Sarvon {

std::string TextOf(const char* text) {
  // A null pointer becomes empty, so a report without a user name writes "userName":"".
  return text != nullptr ? std::string(text) : std::string();
}

AdpRecord::AdpRecord(const char* type, const char* key, const char* ip, const char* user)
    : logType(type), sessionKey(TextOf(key)), innerIp(TextOf(ip)), userName(TextOf(user)) {}

std::vector<AdpRecord::Field> AdpRecord::AllFields() {
  // The constructor never sets timestamp or id, so they go out as "" and 0 unless they were set
  // beforehand.
  std::vector<Field> fields = {Text("$log_type", logType), Text("$timestamp", timestamp),
                               Number("id", id),           Text("sessionKey", sessionKey),
                               Text("innerIp", innerIp),   Text("userName", userName)};
  std::vector<Field> own = KindFields();
  fields.insert(fields.end(), own.begin(), own.end());
  return fields;
}

bool AdpRecord::ToJson(RapidJsonHelper::JsonWriter& writer) const {
  // The field list points into this object; writing only reads through it.
  std::vector<Field> fields = const_cast<AdpRecord*>(this)->AllFields();
  writer.StartObject();
  for (const Field& field : fields) {
    writer.Key(field.key);
    // Text and Number each set exactly one of the two pointers, so a null text means the field is
    // a number.
    if (field.text != nullptr) {
      writer.String(field.text->c_str(), static_cast<rapidjson::SizeType>(field.text->size()));
    } else {
      writer.Int(*field.number);
    }
  }
  writer.EndObject();
  return true;
}

bool AdpRecord::FromJson(const rapidjson::Value& value) {
  if (!value.IsObject())
    return false;
  std::vector<Field> fields = AllFields();
  // Non-string names and unknown keys are skipped; a key that repeats in the object is applied
  // each time, so its last value wins.
  for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
    if (!member->name.IsString())
      continue;
    for (const Field& field : fields) {
      if (std::strcmp(field.key, member->name.GetString()) != 0)
        continue;
      // A member of the wrong type leaves the field as it was.
      if (field.text != nullptr && member->value.IsString()) {
        field.text->assign(member->value.GetString(), member->value.GetStringLength());
      } else if (field.number != nullptr && member->value.IsInt()) {
        *field.number = member->value.GetInt();
      }
    }
  }
  // A missing key leaves its field untouched; only a value that is not an object fails.
  return true;
}

}  // namespace Sarvon
