// The clipboard stand-in (OpenClipboard, EmptyClipboard, SetClipboardData with CF_TEXT,
// CloseClipboard). The text lives in the file "clipboard.txt" under the platform root, so tests
// and other processes of the same machine read what was set. Opening takes an exclusive lock on
// that file, as only one window may have the clipboard open at a time; failures set the last
// error.
#pragma once

#include <string>

namespace platform {

class Clipboard {
 public:
  // Opens the clipboard, waiting for no one: null-equivalent (IsOpen false) with the last error
  // 5 (ERROR_ACCESS_DENIED) when another holder has it open, or the error of the file.
  Clipboard();
  ~Clipboard();  // closes it
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // Removes the current text.
  bool Empty();
  // Replaces the text (8-bit text, as CF_TEXT).
  bool SetText(const std::string& text);

  // The text set last, or empty; for the machine's other users (and tests).
  static std::string ReadText();

 private:
  int fd_ = -1;
};

}  // namespace platform
