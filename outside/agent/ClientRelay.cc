/*
 * Turns each server or page event into a Result listing the texts to send, without touching any
 * socket itself. A handshake is sent only when a server connection is open, a session key has been
 * acknowledged, a page is connected and the server is not busy. Each handler that can make the
 * last of these true calls MaybeSendHandshake again. Server messages become page messages (offer,
 * candidate, bye), and page messages become server ones (sdp answer, candidate,
 * client_set_quality). OnPageClose and OnCloseGraceOver together decide when the server is sent
 * PC_signOut.
 */
#include "outside/agent/ClientRelay.h"

#include <json/json.h>

#include "outside/agent/JsonText.h"

namespace outside {
namespace {

// Parses an object with a string "type"; false otherwise.
bool ParseMessage(const std::string& text, Json::Value* message, std::string* why) {
  // On a parse failure ParseJsonText fills why, so the caller's dropped names the reason.
  if (!ParseJsonText(text, message, why))
    return false;
  if (!message->isObject() || !(*message)["type"].isString()) {
    *why = "not an object with a type";
    return false;
  }
  return true;
}

// Empty indentation writes the message compact, as one text.
std::string Write(const Json::Value& message) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, message);
}

// Checked before each asInt below, so a non-integer or out-of-int-range value is refused rather
// than converted.
bool IsInt(const Json::Value& value) {
  return value.isInt();
}

}  // namespace

ClientRelay::ClientRelay(Settings settings) : settings_(std::move(settings)) {}

void ClientRelay::ToServer(Result* result, const std::string& text) {
  // Server outputs carry page 0, since only page outputs need a connection number.
  result->outputs.push_back(Output{Output::kServer, 0, text});
}

void ClientRelay::ToPage(Result* result, const std::string& text) {
  // With no page connected, page texts are dropped silently.
  if (page_ != 0)
    result->outputs.push_back(Output{Output::kPage, page_, text});
}

void ClientRelay::MaybeSendHandshake(Result* result) {
  // handshakeSent_ makes this run at most once per page session. It is cleared only when the page
  // closes or every server connection has closed.
  if (handshakeSent_ || page_ == 0 || serversOpen_ == 0 || !keyAcknowledged_ || serverBusy_)
    return;
  handshakeSent_ = true;
  // The ids come from the page number (page 7 gives "page-7"). Later sdp and candidate messages
  // reuse them as from and to.
  localId_ = "page-" + std::to_string(page_);
  remoteId_ = "host";
  Json::Value handshake(Json::objectValue);
  handshake["type"] = "handshake";
  handshake["from"] = localId_;
  handshake["to"] = remoteId_;
  handshake["version"] = 3;
  handshake["bitrate"] = settings_.bitrate;
  handshake["fps"] = settings_.fps;
  handshake["numlock"] = 0;
  handshake["capslock"] = 0;
  handshake["deviceState"] = 0;
  handshake["deviceType"] = 1;
  handshake["runLevel"] = settings_.runLevel;
  handshake["channel"] = "web";
  handshake["endpointType"] = "browser";
  handshake["appcode"] = settings_.appcode;
  ToServer(result, Write(handshake));
}

ClientRelay::Result ClientRelay::OnServerOpen() {
  Result result;
  // A counter rather than a flag: with two connections open, one close still leaves the server
  // reachable.
  ++serversOpen_;
  MaybeSendHandshake(&result);
  return result;
}

ClientRelay::Result ClientRelay::OnServerClose() {
  Result result;
  // An extra close never takes the count below zero.
  if (serversOpen_ > 0)
    --serversOpen_;
  // The session cannot go on without its signalling: the page learns it, and a page still
  // connected gets a new handshake once the server is back.
  if (serversOpen_ == 0 && handshakeSent_) {
    handshakeSent_ = false;
    ToPage(&result, R"({"type":"bye"})");
  }
  return result;
}

ClientRelay::Result ClientRelay::OnServerText(const std::string& text) {
  Result result;
  Json::Value message;
  if (!ParseMessage(text, &message, &result.dropped))
    return result;
  const std::string type = message["type"].asString();
  if (type == "submit_sk") {
    const Json::Value& key = message["sk"];
    // A key message that already has a status member is not treated as a key to acknowledge.
    if (!key.isString() || key.asString().empty() || message.isMember("status")) {
      result.dropped = "submit_sk without a key";
      return result;
    }
    Json::Value ack(Json::objectValue);
    ack["type"] = "submit_sk";
    ack["status"] = "ok";
    ack["sk"] = key.asString();
    ToServer(&result, Write(ack));
    // Set here and never cleared, so once acknowledged the key requirement stays met for this
    // object's life.
    keyAcknowledged_ = true;
    MaybeSendHandshake(&result);
  } else if (type == "negotiated_resolution") {
    // A size is only chosen for a session whose handshake went out.
    if (!handshakeSent_) {
      result.dropped = "negotiated_resolution without a client";
      return result;
    }
    const Json::Value& list = message["resoList"];
    int width = 0, height = 0;
    // Takes the first offered size, replaced by an exact match with the settings. For example,
    // with settings 1920x1080 and the list [1280x720, 1920x1080], 1280x720 is kept first and then
    // 1920x1080 wins and stops the loop. With settings 0x0 no mode matches, so the first size
    // stays.
    for (Json::ArrayIndex i = 0; list.isArray() && i < list.size(); ++i) {
      const Json::Value& mode = list[i];
      if (!mode.isObject() || !IsInt(mode["width"]) || !IsInt(mode["height"]))
        continue;
      const bool wanted =
          mode["width"].asInt() == settings_.width && mode["height"].asInt() == settings_.height;
      if (width == 0 || wanted) {
        width = mode["width"].asInt();
        height = mode["height"].asInt();
      }
      if (wanted)
        break;
    }
    // An empty or unusable list, or a first size that is zero or negative, gives no
    // set_resolution.
    if (width <= 0 || height <= 0) {
      result.dropped = "negotiated_resolution offers no size";
      return result;
    }
    Json::Value set(Json::objectValue);
    set["type"] = "set_resolution";
    set["width"] = width;
    set["height"] = height;
    ToServer(&result, Write(set));
  } else if (type == "sdp") {
    // typevalue is compared as a JSON value, so a missing or non-string typevalue fails the check.
    if (!message["sdp"].isString() || message["typevalue"] != "offer") {
      result.dropped = "sdp without an offer";
      return result;
    }
    Json::Value offer(Json::objectValue);
    offer["type"] = "offer";
    offer["sdp"] = message["sdp"];
    ToPage(&result, Write(offer));
  } else if (type == "candidate") {
    const Json::Value& list = message["candidate"];
    if (!list.isArray() || list.size() != 1 || !list[0].isObject() ||
        !list[0]["candidate"].isString()) {
      result.dropped = "candidate without one candidate";
      return result;
    }
    Json::Value candidate(Json::objectValue);
    candidate["type"] = "candidate";
    candidate["candidate"] = list[0]["candidate"];
    // A missing sdpMid becomes "" and a missing sdpMLineIndex becomes 0, so the page always
    // receives all three fields.
    candidate["sdpMid"] = list[0]["sdpMid"].isString() ? list[0]["sdpMid"] : Json::Value("");
    candidate["sdpMLineIndex"] =
        IsInt(list[0]["sdpMLineIndex"]) ? list[0]["sdpMLineIndex"] : Json::Value(0);
    ToPage(&result, Write(candidate));
  } else if (type == "PC_disconnect") {
    // The server tells the remote client first that it ends the session.
    ToPage(&result, R"({"type":"bye"})");
  } else if (type == "ice_connect") {
    // While busy, no new handshake goes out. A newly connected page waits for ice_close or the end
    // of a grace time.
    serverBusy_ = true;
  } else if (type == "ice_close") {
    serverBusy_ = false;
    // Clearing closingPage_ makes a grace timer still pending for the closed page do nothing.
    closingPage_ = 0;
    MaybeSendHandshake(&result);
  }
  // "create" and anything else need no answer.
  return result;
}

ClientRelay::Result ClientRelay::OnPageOpen(int page) {
  Result result;
  // The second page is asked to close, and page_ keeps the first page.
  if (page_ != 0) {
    // One client at a time, as the server serves one.
    result.outputs.push_back(Output{Output::kClosePage, page, "another client is connected"});
    return result;
  }
  page_ = page;
  MaybeSendHandshake(&result);
  return result;
}

ClientRelay::Result ClientRelay::OnPageClose(int page) {
  Result result;
  // A close from a page that was refused, or has already closed, changes nothing.
  if (page != page_)
    return result;
  page_ = 0;
  // A grace time starts only if the server was serving this page's session. Otherwise there is
  // nothing to sign out.
  if (handshakeSent_ && serverBusy_) {
    closingPage_ = page;
    result.closeGracePage = page;
  }
  // Cleared in both cases so that the next page gets its own handshake.
  handshakeSent_ = false;
  return result;
}

ClientRelay::Result ClientRelay::OnCloseGraceOver(int page) {
  Result result;
  // The grace time of an earlier page says nothing about the client served now.
  if (page == 0 || page != closingPage_ || !serverBusy_)
    return result;
  // The server still has not said ice_close for this page, so the relay stops waiting and treats
  // it as no longer busy.
  closingPage_ = 0;
  serverBusy_ = false;
  // PC_signOut can only go out over an open connection. The handshake for a page that is already
  // waiting may follow in the same result.
  if (serversOpen_ > 0)
    ToServer(&result, R"({"type":"PC_signOut"})");
  MaybeSendHandshake(&result);
  return result;
}

ClientRelay::Result ClientRelay::OnPageText(int page, const std::string& text) {
  Result result;
  // Texts from a refused or already closed page are dropped and named.
  if (page != page_) {
    result.dropped = "not the relayed page";
    return result;
  }
  Json::Value message;
  if (!ParseMessage(text, &message, &result.dropped))
    return result;
  const std::string type = message["type"].asString();
  // These three need the ids and the session that only the handshake sets up.
  if (!handshakeSent_ && (type == "answer" || type == "candidate" || type == "quality")) {
    result.dropped = type + " before the handshake";
    return result;
  }
  Json::Value out(Json::objectValue);
  if (type == "answer") {
    if (!message["sdp"].isString()) {
      result.dropped = "answer without sdp";
      return result;
    }
    out["type"] = "sdp";
    out["from"] = localId_;
    out["to"] = remoteId_;
    out["typevalue"] = "answer";
    out["sdp"] = message["sdp"];
  } else if (type == "candidate") {
    if (!message["candidate"].isString() || !message["sdpMid"].isString() ||
        !IsInt(message["sdpMLineIndex"])) {
      result.dropped = "candidate without candidate, sdpMid and sdpMLineIndex";
      return result;
    }
    out["type"] = "candidate";
    out["from"] = localId_;
    out["to"] = remoteId_;
    out["candidate"] = message["candidate"];
    out["sdpMid"] = message["sdpMid"];
    out["sdpMLineIndex"] = message["sdpMLineIndex"];
  } else if (type == "quality") {
    // Any of width and height, bitrate, fps; what is missing stays as it is (0).
    int values[4] = {0, 0, 0, 0};
    const char* names[4] = {"width", "height", "bitrate", "fps"};
    for (int i = 0; i < 4; ++i) {
      const Json::Value& value = message[names[i]];
      if (value.isNull())
        continue;
      if (!IsInt(value) || value.asInt() < 0) {
        result.dropped = std::string("quality with a bad ") + names[i];
        return result;
      }
      values[i] = value.asInt();
    }
    out["type"] = "client_set_quality";
    for (int i = 0; i < 4; ++i)
      out[names[i]] = values[i];
  } else {
    // "stats", "log" and the page's other reports are the agent's own business.
    return result;
  }
  ToServer(&result, Write(out));
  return result;
}

}  // namespace outside
