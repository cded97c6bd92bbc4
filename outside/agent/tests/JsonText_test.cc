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

TEST(JsonTextTest, PrintedTextsHideIcePasswords) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      // As the server writes an offer (a JSON text), as the page's answer arrives compacted, and
      // both sections of a bundle; ICE characters include '+' and '/'.
      {R"({"sdp":"v=0\r\na=ice-ufrag:Ab1\r\na=ice-pwd:x+Y/z0123456789abcdefgh\r\nm=video"})",
       R"({"sdp":"v=0\r\na=ice-ufrag:Ab1\r\na=ice-pwd:***\r\nm=video"})"},
      {"a=ice-pwd:first\na=ice-pwd:second", "a=ice-pwd:***\na=ice-pwd:***"},
      {R"("a=ice-pwd:tail")", R"("a=ice-pwd:***")"},
      {"a=ice-pwd:", "a=ice-pwd:"},
      {"a=ice-pwd:\\r\\n", "a=ice-pwd:\\r\\n"},
      {"no password here", "no password here"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.shown, WithIcePasswordsHidden(c.text)) << c.text;
}

TEST(JsonTextTest, ALongTextIsShownByItsLengthAndItsBeginning) {
  const std::string ascii(kShownPrefix + 50, 'a');
  EXPECT_EQ("cut 250 \"" + std::string(kShownPrefix, 'a') + "\"", CutForShow(ascii));
  // A two-byte character across the cut is left out whole, so the line stays valid UTF-8.
  const std::string accented = std::string(kShownPrefix - 1, 'a') + "\xc3\xa9" + "tail";
  EXPECT_EQ(
      "cut " + std::to_string(accented.size()) + " \"" + std::string(kShownPrefix - 1, 'a') + "\"",
      CutForShow(accented));
  // What needs escaping stays on one line.
  const std::string lines = std::string(kShownPrefix, '\n');
  const std::string shown = CutForShow(lines);
  EXPECT_EQ(shown.find('\n'), std::string::npos);
  EXPECT_EQ(0u, shown.rfind("cut 200 \"\\n\\n", 0)) << shown.substr(0, 40);
}

}  // namespace
}  // namespace outside
