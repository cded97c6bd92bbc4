/*
 * Expands each %NAME% in a text to the value of the environment variable of that name, scanning
 * left to right from one '%' to the next; names that are empty or unset, and a trailing unmatched
 * '%', stay in the output as written.
 */
#include "platform/EnvironmentText.h"

#include <cstdlib>

namespace platform {

std::string ExpandEnvironmentText(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find('%', i);
    if (open == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, open - i);
    const size_t close = text.find('%', open + 1);
    if (close == std::string::npos) {
      out.append(text, open, std::string::npos);
      break;
    }
    const std::string name = text.substr(open + 1, close - open - 1);
    // "%%" names nothing, so it is never looked up.
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value != nullptr) {
      out += value;
      i = close + 1;
    } else {
      // Not a variable: the first '%' stays, and the second may open the next name.
      out += '%';
      out.append(text, open + 1, close - open - 1);
      // Example: "%X%PATH%" with X unset emits "%X" and restarts at the second '%', which then
      // opens "%PATH%".
      i = close;
    }
  }
  return out;
}

}  // namespace platform
