/*
 * Each Read reopens the file, reads from the saved offset to its current end into partial_, and
 * splits off every line ended by '\n', without the break.
 */
#include "tools/demo/LineTail.h"

#include <cstdio>

namespace demo {

std::vector<std::string> LineTail::Read() {
  std::vector<std::string> lines;
  FILE* file = std::fopen(path_.c_str(), "re");
  if (!file)
    return lines;
  // When the seek fails nothing is read, and the offset stays for the next call.
  if (std::fseek(file, offset_, SEEK_SET) == 0) {
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
      offset_ += static_cast<long>(got);
      partial_.append(buffer, got);
    }
  }
  std::fclose(file);
  size_t start = 0;
  size_t end;
  while ((end = partial_.find('\n', start)) != std::string::npos) {
    lines.push_back(partial_.substr(start, end - start));
    start = end + 1;
  }
  partial_.erase(0, start);
  return lines;
}

}  // namespace demo
