#include "outside/agent/JsonText.h"

#include <memory>

#include "common/SessionKey.h"

namespace outside {

bool ParseJsonText(const std::string& text, Json::Value* value, std::string* why) {
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = kMaxJsonDepth;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), value, &errors);
  } catch (const Json::Exception&) {
    // The stack limit is what throws here.
    if (why)
      *why = "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return false;
  } catch (const std::exception&) {
    if (why)
      *why = "too large to read";
    return false;
  }
  if (!parsed && why)
    *why = "not JSON";
  return parsed;
}

std::string WithKeyShortened(const std::string& text) {
  Json::Value message;
  if (!ParseJsonText(text, &message) || !message.isObject() || !message["sk"].isString())
    return text;
  const std::string key = message["sk"].asString();
  const std::string shown = Sarvon::SessionKeyForLog(key);
  if (shown == key)
    return text;
  // The key as the text writes it (a hex key has nothing to escape), replaced where it stands so
  // the rest of the text stays byte for byte.
  Json::StreamWriterBuilder writer;
  writer["emitUTF8"] = true;
  const std::string written = Json::writeString(writer, Json::Value(key));
  const std::string replacement = Json::writeString(writer, Json::Value(shown));
  std::string out = text;
  size_t at = out.find(written);
  if (at == std::string::npos) {
    // Written some other way: show the message rewritten instead.
    message["sk"] = shown;
    writer["indentation"] = "";
    return Json::writeString(writer, message);
  }
  for (; at != std::string::npos; at = out.find(written, at + replacement.size()))
    out.replace(at, written.size(), replacement);
  return out;
}

}  // namespace outside
