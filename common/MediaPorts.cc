/*
 * Scans the two numbers by hand, skipping blanks and requiring one '-' between them, then checks
 * that the whole text was used and that the range rules hold.
 */
#include "common/MediaPorts.h"

namespace Sarvon {

bool ParseMediaPorts(const std::string& text, int* first, int* last) {
  int values[2] = {0, 0};
  size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    while (at < text.size() && text[at] == ' ')
      ++at;
    size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 6) {
      values[i] = values[i] * 10 + (text[at] - '0');
      ++at;
      ++digits;
    }
    // Six digits are refused, which also bounds the value; "01024" has five digits and reads as
    // 1024.
    if (digits == 0 || digits == 6)
      return false;
    while (at < text.size() && text[at] == ' ')
      ++at;
    if (i == 0 && (at >= text.size() || text[at++] != '-'))
      return false;
  }
  if (at != text.size() || values[0] < 1024 || values[0] > values[1] || values[1] > 65535)
    return false;
  *first = values[0];
  *last = values[1];
  return true;
}

}  // namespace Sarvon
