/*
 * Writes the eight app-mode description fields as one JSON object and reads them back. Both
 * directions go through one field walker, so writing and reading share the same keys in the same
 * order. Reading fills a scratch entity and replaces this object only when every known key held a
 * string.
 */
#include "server/core/AppModeEntity.h"

#include <utility>

namespace Sarvon {
namespace {

// The fields in their order, each with its key.
template <typename Entity, typename Visit>
void ForEachField(Entity& entity, Visit visit) {
  // The same walker visits the const entity in ToJson and a mutable scratch entity in FromJson, so
  // a key added here is both written and read.
  visit("g_mark", entity.g_mark);
  visit("g_name", entity.g_name);
  visit("g_path", entity.g_path);
  visit("process_name", entity.process_name);
  visit("g_picurl", entity.g_picurl);
  visit("start_mode", entity.start_mode);
  visit("title_color", entity.title_color);
  visit("server_background_pic", entity.server_background_pic);
}

}  // namespace

bool AppModeEntity::ToJson(RapidJsonHelper::JsonWriter& writer) const {
  writer.StartObject();
  ForEachField(*this, [&](const char* key, const std::string& field) {
    writer.Key(key);
    writer.String(field.c_str(), static_cast<rapidjson::SizeType>(field.size()));
  });
  return writer.EndObject();
}

bool AppModeEntity::FromJson(const rapidjson::Value& value) {
  if (!value.IsObject())
    return false;
  AppModeEntity read;
  bool ok = true;
  // Fields are filled into the scratch copy, so a refusal part-way through never leaves this
  // object half-updated; a missing key keeps that field's empty default.
  ForEachField(read, [&](const char* key, std::string& field) {
    auto member = value.FindMember(key);
    if (member == value.MemberEnd())
      return;
    if (!member->value.IsString()) {
      ok = false;
      return;
    }
    // The length is passed, so a value with embedded NUL bytes is copied whole.
    field.assign(member->value.GetString(), member->value.GetStringLength());
  });
  if (!ok) {
    *this = AppModeEntity();
    return false;
  }
  *this = std::move(read);
  return true;
}

}  // namespace Sarvon
