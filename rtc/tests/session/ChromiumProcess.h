// Headless Chromium (Debian's chromium) on one page, with a new empty profile folder, in its own
// process group so that Kill ends every process it started.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/TempFolder.h"

class ChromiumProcess {
 public:
  ~ChromiumProcess();
  static bool Available();
  bool Start(const std::string& url);
  // Ends the browser at once, as a closed page or a lost client would.
  void Kill();

 private:
  pid_t pid_ = -1;
  testing_support::TempFolder profile_;
};
