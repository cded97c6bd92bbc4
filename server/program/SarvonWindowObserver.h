// Window events of the Conductor. Nothing calls these and no component holds a pointer to this
// interface; the Conductor keeps it as a base.
#pragma once

namespace Sarvon {

// The window event that goes to the WebRTC session alone; the UDP transport answers every other
// with a mouse input event.
constexpr int kWindowEventWebRtcOnly = 9;

class SarvonWindowObserver {
 public:
  virtual void OnWindowEvent(int code) = 0;
  virtual void OnProcessStarted() = 0;
  virtual void OnMousePosition(int x, int y) = 0;

 protected:
  ~SarvonWindowObserver() = default;
};

}  // namespace Sarvon
