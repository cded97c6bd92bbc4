// The client's game pads on the virtual Xbox 360 pads of the pad library: the map from client pad
// id to pad slot, plug and unplug records, pad state records, and one round of the vibration poll
// that sends the motors' speeds back to the client.
//
// Callers: the threads that deliver pad records, the pad poll thread, and the thread that tears
// the input object down. The pad lock guards the map and every call into the pad library; the
// feedback function is called with it held, so it must not call back into the input library.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "common/EventThrottle.h"
#include "modules/input/InputRecords.h"
#include "modules/input/PadRelayLibrary.h"
#include "platform/Mutex.h"

namespace zq {

class PadHub {
 public:
  using FeedbackSender = std::function<void(const uint8_t* data, int length)>;

  PadHub(const PadRelayLibrary& relay, common::EventThrottle& events, FeedbackSender send);

  void HandlePadPlug(const PadPlugMessage& record) EXCLUDES(lock_);
  void HandlePadState(const PadStateMessage& record) EXCLUDES(lock_);
  // One poll round: a vibration record for each pad whose motors run, one idle record when they
  // stop. Sends nothing without a feedback function.
  void PollFeedback() EXCLUDES(lock_);
  // Writes the neutral state to every pad this process holds (the pads stay plugged).
  void ReleaseAll() EXCLUDES(lock_);
  // Unplugs every pad this process holds and empties the map.
  void UnplugAll() EXCLUDES(lock_);

 private:
  struct PadSlot {
    int32_t userIndex;
    int32_t padId;
    int32_t idleSent;
  };

  const PadRelayLibrary& relay_;
  common::EventThrottle& events_;
  FeedbackSender send_;

  platform::Mutex lock_;
  std::map<int, PadSlot> pads_ GUARDED_BY(lock_);
};

}  // namespace zq
