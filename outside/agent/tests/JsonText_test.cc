#include "outside/agent/JsonText.h"

#include <gtest/gtest.h>

#include <string>

namespace outside {
namespace {

std::string Deep(size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

std::string Repeated(const std::string& part, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i)
    text += part;
  return text;
}

TEST(JsonTextTest, ReadsWhatIsNotTooDeepAndRefusesTheRestWithoutThrowing) {
  struct Case {
    std::string text;
    bool parsed;
    const char* why;
  } cases[] = {
      {R"({"type":"candidate","candidate":[{"sdpMid":"0"}]})", true, ""},
      {Deep(kMaxJsonDepth), true, ""},
      {Deep(kMaxJsonDepth + 1), false, "nested deeper than 64 levels"},
      {Deep(1000), false, "nested deeper than 64 levels"},
      {Repeated("{\"a\":", 100000), false, "nested deeper than 64 levels"},
      {"{\"a\":", false, "not JSON"},
      {"", false, "not JSON"},
  };
  for (const Case& c : cases) {
    Json::Value value;
    std::string why;
    EXPECT_EQ(c.parsed, ParseJsonText(c.text, &value, &why)) << c.text.substr(0, 80);
    EXPECT_EQ(c.why, why) << c.text.substr(0, 80);
  }
}

TEST(JsonTextTest, PrintedTextsShowOnlyTheKeysBeginning) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      // The library's own writing, and the relay's compact acknowledgement: nothing else moves.
      {"{\n\t\"sk\" : \"0123456789abcdef0123456789abcdef\",\n\t\"type\" : \"submit_sk\"\n}",
       "{\n\t\"sk\" : \"01234567\",\n\t\"type\" : \"submit_sk\"\n}"},
      {R"({"sk":"0123456789abcdef","status":"ok","type":"submit_sk"})",
       R"({"sk":"01234567","status":"ok","type":"submit_sk"})"},
      {R"({"sk":"0123456789\"quoted\"","type":"submit_sk"})",
       R"({"sk":"01234567","type":"submit_sk"})"},
      // Written in another way: the message is shown rewritten.
      {R"({"sk":"\u0030123456789abcdef","type":"submit_sk"})",
       R"({"sk":"01234567","type":"submit_sk"})"},
      // Nothing to hide.
      {R"({"sk":"abc","type":"submit_sk"})", R"({"sk":"abc","type":"submit_sk"})"},
      {R"({"sk":12345678901234,"type":"submit_sk"})",
       R"({"sk":12345678901234,"type":"submit_sk"})"},
      {R"({"type":"create"})", R"({"type":"create"})"},
      {"not json 0123456789abcdef", "not json 0123456789abcdef"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.shown, WithKeyShortened(c.text)) << c.text;
}

}  // namespace
}  // namespace outside
