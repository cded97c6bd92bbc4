#include "outside/agent/JsonText.h"

#include <algorithm>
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

std::string WithIcePasswordsHidden(const std::string& text) {
  static const std::string kPwd = "a=ice-pwd:";
  auto isIceChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
  };
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(kPwd); at != std::string::npos; at = text.find(kPwd, from)) {
    at += kPwd.size();
    out.append(text, from, at - from);
    size_t end = at;
    while (end < text.size() && isIceChar(text[end]))
      ++end;
    if (end > at)
      out += "***";
    from = end;
  }
  if (from == 0)
    return text;
  out.append(text, from, std::string::npos);
  return out;
}

std::string Quoted(const std::string& text) {
  Json::StreamWriterBuilder builder;
  builder["emitUTF8"] = true;
  return Json::writeString(builder, Json::Value(text));
}

std::string CutForShow(const std::string& text) {
  size_t end = std::min(text.size(), kShownPrefix);
  if (end < text.size()) {
    // Back to the first byte of the character that the cut would split.
    size_t start = end;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    end = start;
  }
  return "cut " + std::to_string(text.size()) + " " + Quoted(text.substr(0, end));
}

}  // namespace outside
