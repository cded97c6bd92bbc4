/*
 * Turns a base64 report payload into its text by decoding it strictly and then decompressing the
 * result as exactly one bzip2 stream, with a cap on the decompressed size. On any failure the
 * function returns false with a short reason in error, and text may hold part of the output.
 */
#include "outside/telemetry-service/ReportDecoder.h"

#include <bzlib.h>

#include <cstdint>

#include "common/Base64.h"

namespace omrix {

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
  // Each round offers bzip2 a fresh 64 KiB chunk and keeps whatever it wrote; BZ_OK means more may
  // follow, and BZ_STREAM_END ends the loop with success.
  while (result == BZ_OK) {
    stream.next_out = chunk;
    stream.avail_out = sizeof(chunk);
    result = BZ2_bzDecompress(&stream);
    text->append(chunk, sizeof(chunk) - stream.avail_out);
    // Checked after each chunk, so the text can pass kMaxReportText by under one chunk before it
    // is refused; BZ_MEM_ERROR here only marks "too long" for the message below.
    if (text->size() > kMaxReportText) {
      result = BZ_MEM_ERROR;
      break;
    }
    // No progress and no input left: the stream is cut short.
    if (result == BZ_OK && stream.avail_in == 0 && stream.avail_out != 0) {
      result = BZ_UNEXPECTED_EOF;
    }
  }
  // Read before End releases the stream; input left over after BZ_STREAM_END means bytes followed
  // the stream.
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
  if (!Sarvon::Base64DecodeStrict(payload, &compressed)) {
    *error = "payload is not base64";
    return false;
  }
  return DecompressBzip2(compressed, text, error);
}

}  // namespace omrix
