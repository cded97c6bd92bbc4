// Test helper: runs a program to its end and collects what it printed, so a test can check a
// command-line tool's output and exit code. The program inherits the test's environment (its
// platform root included) and current folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramResult {
  int exitCode = -1000;  // the exit status as a signed byte; -1000 when it did not end in time
  std::string out;
  std::string err;
};

// Waits up to timeoutMs for the program to end (then kills it).
ProgramResult RunProgram(const std::string& program,
                         const std::vector<std::string>& arguments,
                         uint32_t timeoutMs = 30000);

}  // namespace testing_support
