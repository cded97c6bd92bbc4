/*
 * Turns each output line of the agent into state the demo reads. "listening" and "sent" lines set
 * flags, "recv" lines count session ends, and "page-open" and "page-close" keep the set of open
 * page numbers. A "page-recv" line hands the JSON after its page number to FeedPage. FeedPage
 * keeps the latest "stats" figures and counts "snapshot" messages, keeping the PNG body when it
 * carries a data-URL prefix. Opening a page number not already open resets the figures, so they
 * belong to the newest client.
 */
#include "tools/demo/AgentEvents.h"

#include <json/json.h>

#include <memory>

namespace demo {

namespace {

// Parses with a fresh jsoncpp reader and accepts only an object at the top level: a bare number or
// array that parses still gives false, and the reader's error text is discarded.
bool ParseObject(const std::string& text, Json::Value* value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), value, &errors) && value->isObject();
}

// Missing, non-numeric, negative or too-large members all read as 0, and fractions are truncated,
// so 12.7 gives 12.
int64_t Int(const Json::Value& object, const char* name) {
  const Json::Value& value = object[name];
  if (!value.isNumeric())
    return 0;
  const double number = value.asDouble();
  // A page's counters are far below this; anything else is not a count.
  return number >= 0 && number < 1e15 ? static_cast<int64_t>(number) : 0;
}

// "<event> <n> <rest>": the page number and where the rest starts; false when malformed.
bool PageNumber(const std::string& line, size_t eventLength, int* page, size_t* rest) {
  // Parsing starts one past the event word, skipping the single space that StartsWith required. At
  // most 9 digits are taken, so the int cannot overflow. For "page-recv 12 {...}" with eventLength
  // 9, parsing starts at 10, reads 12, and rest is 13, the first byte of the JSON. Digits that end
  // the line leave rest at the line's size, so the rest is empty.
  size_t at = eventLength + 1;
  int number = 0;
  size_t digits = 0;
  while (at < line.size() && line[at] >= '0' && line[at] <= '9' && digits < 9) {
    number = number * 10 + (line[at] - '0');
    ++at;
    ++digits;
  }
  if (digits == 0)
    return false;
  *page = number;
  *rest = at < line.size() ? at + 1 : at;
  return true;
}

// The word must be followed by a space, so a bare "recv" with nothing after it, or a longer word
// that only begins with "sent", is not matched.
bool StartsWith(const std::string& line, const char* word) {
  const std::string prefix = std::string(word) + " ";
  return line.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

void AgentEvents::Feed(const std::string& line) {
  int page = 0;
  size_t rest = 0;
  if (StartsWith(line, "listening")) {
    listening_ = true;
  } else if (StartsWith(line, "sent")) {
    // The agent acknowledges the server's key itself when it relays for a page.
    if (line.find("submit_sk") != std::string::npos)
      serverReached_ = true;
  } else if (StartsWith(line, "recv")) {
    // The server's own texts arrive as one JSON string.
    Json::Value text;
    Json::Value message;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // The JSON string is taken from the first double quote to the end of the line. Its content is
    // then parsed again as an object whose "type" must be "ice_close"; any failure along the way
    // counts nothing.
    const size_t quote = line.find('"');
    if (quote != std::string::npos &&
        reader->parse(line.data() + quote, line.data() + line.size(), &text, &errors) &&
        text.isString() && ParseObject(text.asString(), &message) &&
        message["type"].asString() == "ice_close")
      ++sessionEnds_;
  } else if (StartsWith(line, "page-open") && PageNumber(line, 9, &page, &rest)) {
    // insert reports a new element only for a page not already open. A repeated page-open neither
    // counts twice nor clears the figures, while a page closed and opened again counts as a new
    // one.
    if (openPages_.insert(page).second) {
      ++pagesSeen_;
      // A new client's figures start from nothing.
      stats_ = PageStats();
      haveStats_ = false;
    }
  } else if (StartsWith(line, "page-close") && PageNumber(line, 10, &page, &rest)) {
    // Erasing a page that is not open does nothing, so a close without an open is harmless.
    openPages_.erase(page);
  } else if (StartsWith(line, "page-recv") && PageNumber(line, 9, &page, &rest)) {
    // Only the text after the page number goes on, and the number does not choose whose figures
    // are kept: the last stats message of any page wins.
    FeedPage(line.substr(rest));
  }
}

void AgentEvents::FeedPage(const std::string& json) {
  Json::Value message;
  // Messages without a string "type" are dropped.
  if (!ParseObject(json, &message) || !message["type"].isString())
    return;
  const std::string type = message["type"].asString();
  if (type == "snapshot") {
    ++snapshots_;
    const std::string prefix = "data:image/png;base64,";
    const Json::Value& png = message["png"];
    // A snapshot without the data-URL prefix still counts, and snapshotPng_ keeps the previous
    // picture.
    if (png.isString() && png.asString().compare(0, prefix.size(), prefix) == 0)
      snapshotPng_ = png.asString().substr(prefix.size());
    return;
  }
  if (type != "stats")
    return;
  // Each stats message replaces every figure at once: members it lacks fall back to 0, "" or false
  // rather than keeping older values.
  PageStats stats;
  stats.framesDecoded = Int(message, "framesDecoded");
  stats.frameWidth = static_cast<int>(Int(message, "frameWidth"));
  stats.frameHeight = static_cast<int>(Int(message, "frameHeight"));
  stats.framesPerSecond =
      message["framesPerSecond"].isNumeric() ? message["framesPerSecond"].asDouble() : 0;
  stats.atMs = message["at"].isNumeric() ? message["at"].asDouble() : 0;
  stats.videoBytes = Int(message, "videoBytes");
  // rttMs is -1 when the member is absent or not a number, but 0 when it is a number outside Int's
  // range, such as a negative one.
  stats.rttMs = message["rttMs"].isNumeric() ? static_cast<int>(Int(message, "rttMs")) : -1;
  stats.audioPackets = Int(message, "audioPackets");
  stats.dcIn = Int(message, "dcIn");
  stats.dcOut = Int(message, "dcOut");
  stats.dcOpen = message["dcOpen"].isBool() && message["dcOpen"].asBool();
  stats.iceState = message["iceState"].isString() ? message["iceState"].asString() : "";
  stats_ = stats;
  haveStats_ = true;
}

}  // namespace demo
