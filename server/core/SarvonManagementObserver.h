// What the launcher link reports to the Conductor, on the link's window thread.
#pragma once

#include <string>

namespace Sarvon {

class SarvonManagementObserver {
 public:
  virtual void OnSessionKey(std::string sk) = 0;
  virtual void OnLauncherTurnServers(std::string list) = 0;
  virtual void OnCloseSignal() = 0;

 protected:
  ~SarvonManagementObserver() = default;
};

}  // namespace Sarvon
