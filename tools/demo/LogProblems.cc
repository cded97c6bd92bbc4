/*
 * Reading stops once `most` errors are found. Warnings are kept up to `most` and fill only the
 * slots the errors leave. With most 3, one error and five warnings give the error, then the first
 * two warnings.
 */
#include "tools/demo/LogProblems.h"

#include <sstream>

namespace demo {

std::vector<std::string> FirstProblems(const std::string& text, size_t most) {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line) && errors.size() < most) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.size() > 300)
      line = line.substr(0, 300) + "...";
    // A line with both words counts as an error.
    if (line.find("ERROR") != std::string::npos)
      errors.push_back(line);
    else if (line.find("WARN") != std::string::npos && warnings.size() < most)
      warnings.push_back(line);
  }
  for (const std::string& warning : warnings) {
    if (errors.size() >= most)
      break;
    errors.push_back(warning);
  }
  return errors;
}

}  // namespace demo
