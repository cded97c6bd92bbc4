// The stand-in pad bus's state: four slots with the process that plugged each one, the last
// report written to each, the motors and LED it answers with, and the failures it has been told
// to give. Answers the bus's I/O control requests byte for byte.
//
// Requests arrive on the device server's thread, test commands on the program's main thread; one
// lock guards everything.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/DeviceIoServer.h"
#include "platform/Mutex.h"
#include "platform/ThreadAnnotations.h"

namespace padbus {

class PadBusModel {
 public:
  // One request: 0 with the answer, or a Windows error number.
  uint32_t Handle(const platform::DeviceRequest& request, std::vector<uint8_t>* out)
      EXCLUDES(lock_);
  // A handle was closed: the slots it plugged are unplugged, as when the owner's handle goes.
  void HandleClosed(uint64_t handle) EXCLUDES(lock_);

  void SetMotors(uint32_t slot, uint8_t large, uint8_t small, uint8_t led) EXCLUDES(lock_);
  void SetInvalidFeedback(uint32_t slot, bool invalid) EXCLUDES(lock_);
  // The next `count` requests with the code fail (error 31).
  void FailNext(uint32_t code, int count) EXCLUDES(lock_);
  // The next `count` requests with the code answer one byte short.
  void ShortNext(uint32_t code, int count) EXCLUDES(lock_);
  // Forgets the failures and short answers still to come.
  void ClearFaults() EXCLUDES(lock_);
  // "owner <pid> reports <n> state <28 bytes hex or ->".
  std::string Describe(uint32_t slot) EXCLUDES(lock_);

 private:
  struct Slot {
    uint32_t owner = 0;  // 0: empty
    uint64_t handle = 0;
    std::vector<uint8_t> lastReport;
    uint64_t reports = 0;
    uint8_t large = 0;
    uint8_t small = 0;
    uint8_t led = 0;
    bool invalid = false;
  };

  uint32_t Answer(const platform::DeviceRequest& request, std::vector<uint8_t>* out)
      REQUIRES(lock_);

  platform::Mutex lock_;
  Slot slots_[5] GUARDED_BY(lock_);
  std::map<uint32_t, int> failures_ GUARDED_BY(lock_);
  std::map<uint32_t, int> shorts_ GUARDED_BY(lock_);
};

}  // namespace padbus
