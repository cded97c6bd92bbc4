// The JSON record base: compact text out, fields in by key, non-objects ignored.
#include "common/JsonBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace RapidJsonHelper {
namespace {

// A record with one text and one number, as the system's records are made.
class Sample : public JsonBase {
 public:
  bool ToJson(JsonWriter& writer) const override {
    writer.StartObject();
    writer.Key("name");
    writer.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
    writer.Key("count");
    writer.Int(count);
    writer.EndObject();
    return true;
  }
  bool FromJson(const rapidjson::Value& value) override {
    for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
      if (std::string(it->name.GetString()) == "name" && it->value.IsString()) {
        name = it->value.GetString();
      } else if (std::string(it->name.GetString()) == "count" && it->value.IsInt()) {
        count = it->value.GetInt();
      }
    }
    return true;
  }
  std::string name = "initial";
  int count = 7;
};

TEST(JsonBase, BaseWritesAndReadsNothing) {
  JsonBase base;
  EXPECT_EQ(base.ToString(), "");
  EXPECT_TRUE(base.FromString("{\"a\":1}"));
}

TEST(JsonBase, ToStringIsCompactAndEscapes) {
  Sample sample;
  sample.name = "say \"hi\"\nback\\slash\x01";
  sample.count = -3;
  EXPECT_EQ(sample.ToString(), "{\"name\":\"say \\\"hi\\\"\\nback\\\\slash\\u0001\",\"count\":-3}");
}

TEST(JsonBase, FromStringReadsObjectsOnly) {
  struct Case {
    const char* text;
    bool result;
    const char* name;
    int count;
  } cases[] = {
      {"{\"count\":5,\"name\":\"x\"}", true, "x", 5},  // any member order
      {"{\"name\":\"y\",\"other\":[1,2]}", true, "y", 7},
      {"[1,2,3]", false, "initial", 7},
      {"\"text\"", false, "initial", 7},
      {"{\"name\":", false, "initial", 7},
      {"", false, "initial", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Sample sample;
    EXPECT_EQ(sample.FromString(c.text), c.result);
    EXPECT_EQ(sample.name, c.name);
    EXPECT_EQ(sample.count, c.count);
  }
}

// Texts from outside may nest deeper than a thread's stack would allow a recursive parser.
TEST(JsonBase, DeepNestingIsParsedWithoutOverflow) {
  std::string closed;
  for (int i = 0; i < 200000; ++i)
    closed += "{\"name\":";
  closed += "1" + std::string(200000, '}');
  struct Case {
    std::string text;
    bool result;
  } cases[] = {{closed, true}, {std::string(2000000, '['), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "text of " << c.text.size() << " bytes");
    Sample sample;
    EXPECT_EQ(sample.FromString(c.text), c.result);
    EXPECT_EQ(sample.name, "initial");
  }
}

TEST(JsonBase, DeletedThroughTheBase) {
  std::unique_ptr<JsonBase> record(new Sample);
  record.reset();  // the derived part (its text) is released too; sanitizer builds check it
  SUCCEED();
}

}  // namespace
}  // namespace RapidJsonHelper
