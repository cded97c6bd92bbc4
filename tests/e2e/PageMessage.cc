/*
 * Picks the page's message of one type out of a relay's "page-recv <connection> <JSON>" line,
 * parsing the JSON with jsoncpp.
 */
#include "tests/e2e/PageMessage.h"

#include <memory>

namespace e2e {

bool ParseObject(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  // Valid JSON that is not an object, such as an array, still returns false.
  return reader->parse(text.data(), text.data() + text.size(), value, &errors) && value->isObject();
}

bool PageMessage(const std::string& line, const std::string& type, Json::Value* message) {
  if (line.rfind("page-recv ", 0) != 0)
    return false;
  // "page-recv " is 10 characters, so this finds the space ending the connection field.
  const size_t json = line.find(' ', 10);
  return json != std::string::npos && ParseObject(line.substr(json + 1), message) &&
         (*message)["type"] == type;
}

}  // namespace e2e
