/*
 * Prints the box as one flushed stderr line and answers OK without waiting.
 */
#include "platform/MessageBox.h"

#include <cstdio>

namespace platform {

int ShowMessageBox(const std::string& text, const std::string& caption, uint32_t /*style*/) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
  return kIdOk;
}

}  // namespace platform
