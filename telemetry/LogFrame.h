// The telemetry service's frame (both directions): an 8-byte head, the JSON text's length as a
// big-endian 32-bit word and a zero word, then the JSON text without a terminating zero. Also
// the three commands the library sends, byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Sarvon {

constexpr size_t kLogFrameHeadSize = 8;

// The heartbeat command (39 bytes).
extern const char kHeartbeatCommand[];

// Frames a JSON text: its length N big-endian, a zero word, the N bytes.
std::string LogFrame(const std::string& json);

// The body length announced by a frame head (the second word is ignored).
uint32_t LogFrameBodyLength(const uint8_t head[kLogFrameHeadSize]);

// The login command with its time stamp, LAN address (may be empty) and signature. The text is
// formatted into a 1024-byte buffer; false when it would not fit.
bool FormatLoginCommand(const std::string& timestamp,
                        const std::string& lanIp,
                        const std::string& sign,
                        std::string* command);

// The report command around a base64 payload (43 bytes before it, 12 after it).
std::string FormatReportCommand(const std::string& payload);

}  // namespace Sarvon
