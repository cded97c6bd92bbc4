/*
 * Answers device requests for a bus of four slots numbered 1 to 4, each recording the owning
 * process and handle, the last report and a report count, with all methods holding lock_. Handle
 * applies injected faults around Answer: FailNext counts make requests fail before Answer runs,
 * and ShortNext counts cut one byte from a successful answer. Unplugging and HandleClosed empty a
 * slot but keep its motor, LED and invalid-feedback settings. SetMotors and SetInvalidFeedback set
 * those values, and Describe reports a slot's state as text.
 */
#include "outside/padbus/PadBusModel.h"

#include <cstdio>

#include "common/PadBusControl.h"
#include "platform/LastError.h"

namespace padbus {
namespace {

constexpr uint32_t kErrorGenFailure = 31;

// Reads a little-endian word; callers check the input size before reading.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void PutWord(std::vector<uint8_t>* out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

bool ValidSlot(uint32_t slot) {
  return slot >= 1 && slot <= 4;
}

}  // namespace

// A pending failure consumes one count and returns before Answer, so the request changes no slot.
// For example, FailNext(code, 2) fails the next two requests of that code. A short consumes a
// count only on success, and removes the last byte when there is one.
uint32_t PadBusModel::Handle(const platform::DeviceRequest& request, std::vector<uint8_t>* out) {
  platform::MutexLock guard(&lock_);
  auto failure = failures_.find(request.code);
  if (failure != failures_.end() && failure->second > 0) {
    --failure->second;
    return kErrorGenFailure;
  }
  const uint32_t status = Answer(request, out);
  auto cut = shorts_.find(request.code);
  if (status == 0 && cut != shorts_.end() && cut->second > 0) {
    --cut->second;
    if (!out->empty())
      out->pop_back();
  }
  return status;
}

uint32_t PadBusModel::Answer(const platform::DeviceRequest& request, std::vector<uint8_t>* out) {
  const std::vector<uint8_t>& in = request.input;
  switch (request.code) {
    case kIoctlPadBusPlugIn:
    case kIoctlPadBusUnplug: {
      // Plug-in expects a flags word of 0 and unplug 1. The input must be exactly
      // kPadBusPlugInSize bytes, and its first word must repeat that size.
      const uint32_t flags = request.code == kIoctlPadBusPlugIn ? 0 : 1;
      if (in.size() != kPadBusPlugInSize || Word(in, 0) != kPadBusPlugInSize ||
          !ValidSlot(Word(in, 4)) || Word(in, 8) != flags) {
        return platform::kErrorInvalidParameter;
      }
      Slot& slot = slots_[Word(in, 4)];
      if (flags == 0) {
        // An owner of 0 marks an empty slot. The owning process may plug in again, which replaces
        // the handle; any other process is refused.
        if (slot.owner != 0 && slot.owner != request.processId)
          return platform::kErrorAccessDenied;
        slot.owner = request.processId;
        slot.handle = request.handle;
      } else {
        if (slot.owner != request.processId)
          return platform::kErrorAccessDenied;
        // Owner, handle, last report and report count are reset, while the settings from SetMotors
        // and SetInvalidFeedback stay.
        slot = Slot{0, 0, {}, 0, slot.large, slot.small, slot.led, slot.invalid};
      }
      return 0;
    }
    case kIoctlPadBusReport: {
      // The caller must have room for the whole feedback, even though the feedback is written in
      // full below.
      if (in.size() != kPadBusReportSize || Word(in, 0) != kPadBusReportSize ||
          !ValidSlot(Word(in, 4)) || request.outputCapacity < kPadBusFeedbackSize) {
        return platform::kErrorInvalidParameter;
      }
      Slot& slot = slots_[Word(in, 4)];
      if (slot.owner != request.processId)
        return platform::kErrorAccessDenied;
      slot.lastReport = in;
      // The feedback is zeroed, then byte 1 carries the valid flag unless invalid feedback is set,
      // bytes 3 and 4 the motors, and byte 8 the LED.
      ++slot.reports;
      *out = std::vector<uint8_t>(kPadBusFeedbackSize, 0);
      (*out)[1] = slot.invalid ? 0 : kPadBusFeedbackValid;
      (*out)[3] = slot.large;
      (*out)[4] = slot.small;
      (*out)[8] = slot.led;
      return 0;
    }
    case kIoctlPadBusIsPlugged:
    case kIoctlPadBusSlotOwner: {
      // Input is a single slot-number byte. IsPlugged answers a word of 1 or 0; SlotOwner answers
      // the owner's process id, or 0 when the slot is empty.
      if (in.size() != 1 || !ValidSlot(in[0]) || request.outputCapacity < 4)
        return platform::kErrorInvalidParameter;
      const Slot& slot = slots_[in[0]];
      PutWord(out, request.code == kIoctlPadBusIsPlugged ? (slot.owner != 0 ? 1 : 0) : slot.owner);
      return 0;
    }
    // Counts the slots with no owner and answers that count in one byte.
    case kIoctlPadBusEmptySlots: {
      if (request.outputCapacity < 1)
        return platform::kErrorInvalidParameter;
      uint8_t empty = 0;
      for (uint32_t i = 1; i <= 4; ++i)
        empty += slots_[i].owner == 0 ? 1 : 0;
      out->push_back(empty);
      return 0;
    }
    default:
      return platform::kErrorNotSupported;
  }
}

// Every slot whose handle matches is emptied, whichever process owns it, and its settings are
// kept.
void PadBusModel::HandleClosed(uint64_t handle) {
  platform::MutexLock guard(&lock_);
  for (uint32_t i = 1; i <= 4; ++i) {
    Slot& slot = slots_[i];
    if (slot.owner != 0 && slot.handle == handle)
      slot = Slot{0, 0, {}, 0, slot.large, slot.small, slot.led, slot.invalid};
  }
}

// A slot number outside 1 to 4 is ignored without an error.
void PadBusModel::SetMotors(uint32_t slot, uint8_t large, uint8_t small, uint8_t led) {
  platform::MutexLock guard(&lock_);
  if (!ValidSlot(slot))
    return;
  slots_[slot].large = large;
  slots_[slot].small = small;
  slots_[slot].led = led;
}

void PadBusModel::SetInvalidFeedback(uint32_t slot, bool invalid) {
  platform::MutexLock guard(&lock_);
  if (ValidSlot(slot))
    slots_[slot].invalid = invalid;
}

// Replaces any count left for that code; a count of 0 or less injects nothing.
void PadBusModel::FailNext(uint32_t code, int count) {
  platform::MutexLock guard(&lock_);
  failures_[code] = count;
}

void PadBusModel::ShortNext(uint32_t code, int count) {
  platform::MutexLock guard(&lock_);
  shorts_[code] = count;
}

void PadBusModel::ClearFaults() {
  platform::MutexLock guard(&lock_);
  failures_.clear();
  shorts_.clear();
}

// The last report is shown in hexadecimal, or "-" when there is none; after an unplug a slot reads
// "owner 0 reports 0 state -".
std::string PadBusModel::Describe(uint32_t slot) {
  platform::MutexLock guard(&lock_);
  if (!ValidSlot(slot))
    return "no such slot";
  const Slot& s = slots_[slot];
  std::string state;
  char hex[3];
  for (uint8_t b : s.lastReport) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    state += hex;
  }
  return "owner " + std::to_string(s.owner) + " reports " + std::to_string(s.reports) + " state " +
         (state.empty() ? "-" : state);
}

}  // namespace padbus
