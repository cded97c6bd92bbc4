/*
 * Builds the JSON texts sent to the agent. Each message is a fresh object with a "type" member
 * plus that message's fields, and is turned into text by Write with JsonCpp's default writer
 * settings. WrittenSize runs the same writer with indentation removed, so it measures the compact
 * form rather than the text Write returns.
 */
#include "signal/SignalMessages.h"

#include <json/json.h>

namespace Sarvon {

std::string SignalMessages::Write(const Json::Value& message) {
  // Every message builder below ends here, so all sent texts share the default tabbed, multi-line
  // layout.
  Json::StreamWriterBuilder builder;
  return Json::writeString(builder, message);
}

size_t SignalMessages::WrittenSize(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  // An empty indentation makes the writer compact: {"a":1} measures 7 bytes, fewer than the same
  // value's text from Write.
  builder["indentation"] = "";
  return Json::writeString(builder, value).size();
}

std::string SignalMessages::Create() {
  Json::Value message(Json::objectValue);
  message["type"] = "create";
  message["Device_Name"] = "mobrelMacBookAir";
  message["UserName"] = "brelmo";
  return Write(message);
}

std::string SignalMessages::IceConnect() {
  Json::Value message(Json::objectValue);
  message["type"] = "ice_connect";
  return Write(message);
}

std::string SignalMessages::IceClose() {
  Json::Value message(Json::objectValue);
  message["type"] = "ice_close";
  return Write(message);
}

std::string SignalMessages::Sdp(const std::string& from,
                                const std::string& to,
                                const std::string& sdp,
                                const std::string& type) {
  Json::Value message(Json::objectValue);
  message["type"] = "sdp";
  message["from"] = from;
  message["to"] = to;
  message["sdp"] = sdp;
  message["typevalue"] = type;
  return Write(message);
}

std::string SignalMessages::Candidate(const std::string& from,
                                      const std::string& to,
                                      const std::string& candidate,
                                      int sdpMLineIndex,
                                      const std::string& sdpMid) {
  Json::Value entry(Json::objectValue);
  entry["candidate"] = candidate;
  entry["sdpMLineIndex"] = sdpMLineIndex;
  entry["sdpMid"] = sdpMid;
  Json::Value message(Json::objectValue);
  message["type"] = "candidate";
  message["from"] = from;
  message["to"] = to;
  // The candidate goes out as a one-element array holding an object, not as a plain string.
  message["candidate"] = Json::Value(Json::arrayValue);
  message["candidate"].append(entry);
  return Write(message);
}

std::string SignalMessages::SubmitSk(const std::string& key) {
  Json::Value message(Json::objectValue);
  message["type"] = "submit_sk";
  message["sk"] = key;
  return Write(message);
}

std::string SignalMessages::NegotiatedResolution(const std::string& from,
                                                 const std::string& to,
                                                 const int* widths,
                                                 const int* heights,
                                                 int count) {
  Json::Value message(Json::objectValue);
  message["type"] = "negotiated_resolution";
  message["from"] = from;
  message["to"] = to;
  // With count 0 or less, or a null array, "resoList" is left out. Otherwise count entries are
  // read from each array: widths {1920,1280} and heights {1080,720} give two width/height objects.
  if (count > 0 && widths && heights) {
    Json::Value list(Json::arrayValue);
    for (int i = 0; i < count; ++i) {
      Json::Value mode(Json::objectValue);
      mode["width"] = widths[i];
      mode["height"] = heights[i];
      list.append(mode);
    }
    message["resoList"] = list;
  }
  return Write(message);
}

std::string SignalMessages::PcDisconnect(const Json::Value& request,
                                         const std::string& from,
                                         const std::string& to) {
  Json::Value message(Json::objectValue);
  message["type"] = "PC_disconnect";
  // The object check comes first, so a request that is null, an array or a string simply yields no
  // reason.
  if (request.isObject() && request.isMember("reason"))
    message["reason"] = request["reason"];
  // An empty from or to is left out, not sent as an empty string.
  if (!from.empty())
    message["from"] = from;
  if (!to.empty())
    message["to"] = to;
  return Write(message);
}

}  // namespace Sarvon
