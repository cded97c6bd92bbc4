/*
 * Turns a GstStructure into JSON by wrapping it in a GValue and walking it recursively. AppendJson
 * picks the output form from the value's type. For a nested structure it hands each field to
 * AppendField, which writes the separator and the quoted key and then calls back into AppendJson.
 */
#include "rtc/gst/StatsJson.h"

#include <gst/gst.h>

namespace rtc {
namespace gst {
namespace {

void AppendJson(std::string* out, const GValue* value);

gboolean AppendField(GQuark field, const GValue* value, gpointer data) {
  auto* out = static_cast<std::string*>(data);
  // A comma goes before every field but the first. The string is never empty here, because
  // AppendJson wrote '{' before the walk began.
  if (out->back() != '{')
    *out += ',';
  *out += '"';
  *out += g_quark_to_string(field);
  *out += "\":";
  AppendJson(out, value);
  return TRUE;
}

void AppendJson(std::string* out, const GValue* value) {
  if (G_VALUE_HOLDS(value, GST_TYPE_STRUCTURE)) {
    *out += '{';
    gst_structure_foreach(gst_value_get_structure(value), AppendField, out);
    *out += '}';
  } else if (G_VALUE_HOLDS_BOOLEAN(value)) {
    *out += g_value_get_boolean(value) ? "true" : "false";
  } else if (G_VALUE_HOLDS_INT(value) || G_VALUE_HOLDS_UINT(value) || G_VALUE_HOLDS_INT64(value) ||
             G_VALUE_HOLDS_UINT64(value) || G_VALUE_HOLDS_DOUBLE(value)) {
    gchar* text = gst_value_serialize(value);
    *out += text ? text : "0";
    g_free(text);
  } else {
    gchar* text =
        G_VALUE_HOLDS_STRING(value) ? g_value_dup_string(value) : gst_value_serialize(value);
    *out += '"';
    for (const char* p = text ? text : ""; *p; ++p) {
      if (*p == '"' || *p == '\\')
        *out += '\\';
      // The cast lets bytes of 0x80 and above through, so multi-byte UTF-8 text is kept whole.
      if (static_cast<unsigned char>(*p) >= 0x20)
        *out += *p;
    }
    *out += '"';
    g_free(text);
  }
}

}  // namespace

std::string StatsJson::FromStructure(const GstStructure* report) {
  if (!report)
    return "{}";
  GValue value = G_VALUE_INIT;
  g_value_init(&value, GST_TYPE_STRUCTURE);
  // Wrapping the report lets the top level take the same object path as nested structures.
  gst_value_set_structure(&value, report);
  std::string json;
  AppendJson(&json, &value);
  g_value_unset(&value);
  return json;
}

}  // namespace gst
}  // namespace rtc
