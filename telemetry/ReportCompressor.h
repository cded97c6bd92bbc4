// bzip2 compression of a report text: block size 9, verbosity 0, work factor 30, one complete
// stream.
#pragma once

#include <cstddef>
#include <string>

namespace Sarvon {

// The output starts at 131072 bytes and grows as needed up to this limit; a text whose stream
// would be longer is not compressed.
constexpr size_t kMaxCompressedReport = 16u << 20;

// Compresses text into one bzip2 stream; false (with a console line) when the compressor cannot
// start or the result would pass the limit.
bool CompressReport(const std::string& text, std::string* compressed);

}  // namespace Sarvon
