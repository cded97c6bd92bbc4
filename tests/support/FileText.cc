/*
 * Streams a file's whole buffer, in binary mode, into a string; an unreadable file gives empty
 * text.
 */
#include "tests/support/FileText.h"

#include <fstream>
#include <sstream>

namespace testing_support {

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace testing_support
