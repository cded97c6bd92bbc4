// What the UDP transport mode's conductor reports to the Conductor, from the transport's threads.
#pragma once

namespace Sarvon {

class SarvonConductorObserver {
 public:
  virtual void OnPeerTimeout() = 0;
  virtual void OnPeerClosed() = 0;

 protected:
  ~SarvonConductorObserver() = default;
};

}  // namespace Sarvon
