/*
 * Builds the messages of the telemetry connection: the JSON commands for login, report and
 * heartbeat, and the frame that carries each one. A frame is a 4-byte big-endian body length, four
 * zero bytes, then the JSON. LogFrameBodyLength reads that length back from a received head.
 */
#include "telemetry/LogFrame.h"

#include <cstdio>

namespace Sarvon {
namespace {

constexpr char kLoginFormat[] =
    "{\"cmd\":\"/log/con/"
    "driver\",\"data\":{\"$who\":\"driver\",\"$debug\":0,\"$timestamp\":\"%s\", "
    "\"$driver_name\":\"sarvonserver\",\"$wan_ip\":\"\",\"$lan_ip\":\"%s\",\"$sign\":\"%s\"},"
    "\"ext\":[]}";
constexpr char kReportHead[] = "{\"cmd\":\"/log/report/driver\",\"data\":{\"log\":\"";
constexpr char kReportTail[] = "\"},\"ext\":[]}";
constexpr size_t kLoginBufferSize = 1024;

// Most significant byte first; for example, 300 gives the bytes 00 00 01 2C.
void PutBigEndian(uint32_t value, std::string* out) {
  out->push_back(static_cast<char>(value >> 24));
  out->push_back(static_cast<char>(value >> 16));
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value));
}

}  // namespace

const char kHeartbeatCommand[] = "{\"cmd\":\"/log/heart\",\"data\":[],\"ext\":[]}";

std::string LogFrame(const std::string& json) {
  std::string frame;
  frame.reserve(kLogFrameHeadSize + json.size());
  // The length counts the JSON only, not the two 4-byte head words; for example, a 40-byte command
  // makes a 48-byte frame.
  PutBigEndian(static_cast<uint32_t>(json.size()), &frame);
  PutBigEndian(0, &frame);
  frame += json;
  return frame;
}

uint32_t LogFrameBodyLength(const uint8_t head[kLogFrameHeadSize]) {
  return (static_cast<uint32_t>(head[0]) << 24) | (static_cast<uint32_t>(head[1]) << 16) |
         (static_cast<uint32_t>(head[2]) << 8) | static_cast<uint32_t>(head[3]);
}

bool FormatLoginCommand(const std::string& timestamp,
                        const std::string& lanIp,
                        const std::string& sign,
                        std::string* command) {
  char buffer[kLoginBufferSize];
  int length = std::snprintf(buffer, sizeof(buffer), kLoginFormat, timestamp.c_str(), lanIp.c_str(),
                             sign.c_str());
  // A negative result is a format error, and a result at or above the buffer size means the text
  // was truncated; either one fails instead of producing a cut command.
  if (length < 0 || static_cast<size_t>(length) >= sizeof(buffer))
    return false;
  command->assign(buffer, static_cast<size_t>(length));
  return true;
}

std::string FormatReportCommand(const std::string& payload) {
  std::string command;
  // sizeof counts each literal's terminating zero, hence the minus one.
  command.reserve(sizeof(kReportHead) - 1 + payload.size() + sizeof(kReportTail) - 1);
  command += kReportHead;
  // The payload is placed as it is inside the quoted "log" value, with no escaping.
  command += payload;
  command += kReportTail;
  return command;
}

}  // namespace Sarvon
