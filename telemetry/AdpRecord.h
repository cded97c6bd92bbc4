// What the six report record classes share: the "$log_type", "$timestamp" and id of a report
// and the three texts every record begins with, then the kind's own fields in record order.
// ToJson writes them in that order; FromJson reads them back by key in any order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/JsonBase.h"

namespace Sarvon {

class AdpRecord : public RapidJsonHelper::JsonBase {
 public:
  bool ToJson(RapidJsonHelper::JsonWriter& writer) const override;
  bool FromJson(const rapidjson::Value& value) override;

  std::string logType;
  std::string timestamp;
  int32_t id = 0;
  std::string sessionKey;
  std::string innerIp;
  std::string userName;

 protected:
  // One field of the kind: a text or a number under its JSON key.
  struct Field {
    const char* key;
    std::string* text;
    int32_t* number;
  };
  static Field Text(const char* key, std::string& value) { return Field{key, &value, nullptr}; }
  static Field Number(const char* key, int32_t& value) { return Field{key, nullptr, &value}; }

  AdpRecord(const char* type, const char* key, const char* ip, const char* user);
  // The kind's own fields, after the three common texts, in record order.
  virtual std::vector<Field> KindFields() = 0;

 private:
  std::vector<Field> AllFields();
};

// A record's text; a null pointer counts as empty.
std::string TextOf(const char* text);

}  // namespace Sarvon
