// Follows a file another process appends to and hands over its complete lines as they come
// (a partial last line waits for its line break).
//
// Owned and used by one thread.
#pragma once

#include <string>
#include <vector>

namespace demo {

class LineTail {
 public:
  explicit LineTail(std::string path) : path_(std::move(path)) {}

  // The lines completed since the last call (none when the file does not exist yet).
  std::vector<std::string> Read();

 private:
  std::string path_;
  long offset_ = 0;
  std::string partial_;
};

}  // namespace demo
