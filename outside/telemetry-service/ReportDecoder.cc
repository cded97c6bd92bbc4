#include "outside/telemetry-service/ReportDecoder.h"

#include <bzlib.h>

#include <cstdint>

namespace omrix {
namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

}  // namespace

bool DecodeBase64Strict(const std::string& text, std::string* bytes) {
  bytes->clear();
  if (text.size() % 4 != 0)
    return false;
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      if (c == '=') {
        // Padding only closes the last group, and only its last one or two characters.
        if (!last || k < 2)
          return false;
        ++padding;
        values[k] = 0;
        continue;
      }
      if (padding > 0)
        return false;
      values[k] = Base64Value(c);
      if (values[k] < 0)
        return false;
    }
    uint32_t group = (static_cast<uint32_t>(values[0]) << 18) |
                     (static_cast<uint32_t>(values[1]) << 12) |
                     (static_cast<uint32_t>(values[2]) << 6) | static_cast<uint32_t>(values[3]);
    bytes->push_back(static_cast<char>(group >> 16));
    if (padding < 2)
      bytes->push_back(static_cast<char>(group >> 8));
    if (padding < 1)
      bytes->push_back(static_cast<char>(group));
  }
  return true;
}

bool DecompressBzip2(const std::string& compressed, std::string* text, std::string* error) {
  text->clear();
  bz_stream stream{};
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) {
    *error = "bzip2 init failed";
    return false;
  }
  stream.next_in = const_cast<char*>(compressed.data());
  stream.avail_in = static_cast<unsigned>(compressed.size());
  char chunk[65536];
  int result = BZ_OK;
  while (result == BZ_OK) {
    stream.next_out = chunk;
    stream.avail_out = sizeof(chunk);
    result = BZ2_bzDecompress(&stream);
    text->append(chunk, sizeof(chunk) - stream.avail_out);
    if (text->size() > kMaxReportText) {
      result = BZ_MEM_ERROR;
      break;
    }
    // No progress and no input left: the stream is cut short.
    if (result == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      result = BZ_UNEXPECTED_EOF;
    }
  }
  unsigned trailing = stream.avail_in;
  BZ2_bzDecompressEnd(&stream);
  if (result != BZ_STREAM_END) {
    *error = result == BZ_MEM_ERROR ? "bzip2 text too long" : "bzip2 data broken";
    return false;
  }
  if (trailing != 0) {
    *error = "bytes after the bzip2 stream";
    return false;
  }
  return true;
}

bool DecodeReportPayload(const std::string& payload, std::string* text, std::string* error) {
  std::string compressed;
  if (!DecodeBase64Strict(payload, &compressed)) {
    *error = "payload is not base64";
    return false;
  }
  return DecompressBzip2(compressed, text, error);
}

}  // namespace omrix
