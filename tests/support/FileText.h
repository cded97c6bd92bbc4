// A whole file's bytes as a text, for tests that read what a program wrote (logs, INI files).
#pragma once

#include <string>

namespace testing_support {

// Empty when the file cannot be read.
std::string ReadFileText(const std::string& path);

}  // namespace testing_support
