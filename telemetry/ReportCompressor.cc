/*
 * Compresses a report text into one complete bzip2 stream in an output string that grows as
 * needed.
 */
#include "telemetry/ReportCompressor.h"

#include <bzlib.h>

#include "telemetry/Console.h"

namespace Sarvon {

bool CompressReport(const std::string& text, std::string* compressed) {
  bz_stream stream{};
  int result = BZ2_bzCompressInit(&stream, 9, 0, 30);
  if (result != BZ_OK) {
    ConsolePrint("bzip2 compress init failed:%d. \n", result);
    return false;
  }
  compressed->assign(131072, '\0');
  stream.next_in = const_cast<char*>(text.data());
  stream.avail_in = static_cast<unsigned>(text.size());
  // With no input, BZ_RUN would make no progress (a parameter error): finish at once.
  int action = text.empty() ? BZ_FINISH : BZ_RUN;
  for (;;) {
    // total_out is kept in two 32-bit halves; joined they give the bytes written so far, which is
    // also where the next output goes.
    size_t done = static_cast<size_t>(stream.total_out_lo32) |
                  (static_cast<size_t>(stream.total_out_hi32) << 32);
    if (done == compressed->size()) {
      // The output is full: grow it rather than wait for room that never comes.
      if (compressed->size() >= kMaxCompressedReport)
        break;
      // Doubling from 131072 reaches the 16 MiB limit after seven steps (262144, 524288, ...
      // 16777216); a stream still unfinished then fails.
      compressed->resize(compressed->size() * 2);
    }
    stream.next_out = &(*compressed)[done];
    stream.avail_out = static_cast<unsigned>(compressed->size() - done);
    result = BZ2_bzCompress(&stream, action);
    // Once all input is taken in run mode, the loop switches to finish mode to flush the stream.
    if (action == BZ_RUN && stream.avail_in == 0 && result == BZ_RUN_OK) {
      action = BZ_FINISH;
      continue;
    }
    if (result == BZ_STREAM_END || (result != BZ_RUN_OK && result != BZ_FINISH_OK))
      break;
  }
  size_t total = static_cast<size_t>(stream.total_out_lo32) |
                 (static_cast<size_t>(stream.total_out_hi32) << 32);
  BZ2_bzCompressEnd(&stream);
  // Any ending other than BZ_STREAM_END, including a full output at the limit, drops the report.
  if (result != BZ_STREAM_END) {
    ConsolePrint("bzip2 compress failed:%d, report dropped. \n", result);
    compressed->clear();
    return false;
  }
  // Trims the output to the bytes actually written.
  compressed->resize(total);
  return true;
}

}  // namespace Sarvon
