// An X server of the test's own (Xvfb) on a free display number that the server picks itself
// (-displayfd), with one screen of the size given; stopped when the object ends.
#pragma once

#include <memory>
#include <string>

namespace platform {
class Process;
}

namespace updater {

class XvfbDisplay {
 public:
  XvfbDisplay(int width, int height);
  ~XvfbDisplay();

  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"

 private:
  std::unique_ptr<platform::Process> server_;
  std::string display_;
};

}  // namespace updater
