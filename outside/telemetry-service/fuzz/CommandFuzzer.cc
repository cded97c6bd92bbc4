// Feeds arbitrary bytes through the service's frame reader, command check, report decoder and
// the shortening of what it prints.
#include <cstddef>
#include <cstdint>
#include <string>

#include "outside/telemetry-service/FrameReader.h"
#include "outside/telemetry-service/ReportDecoder.h"
#include "outside/telemetry-service/TelemetryService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  omrix::FrameReader reader;
  reader.Feed(bytes, size);
  omrix::Frame frame;
  bool loggedIn = size > 0 && (data[0] & 1) != 0;
  while (reader.Next(&frame) == omrix::FrameReader::Result::kFrame) {
    omrix::HandleCommand(frame.body, "secret", &loggedIn);
    omrix::ShownFrameBody(frame.body);
  }
  std::string text;
  std::string error;
  omrix::DecodeReportPayload(std::string(bytes, size), &text, &error);
  omrix::DecompressBzip2(std::string(bytes, size), &text, &error);
  omrix::ShownReportText(std::string(bytes, size));
  return 0;
}
