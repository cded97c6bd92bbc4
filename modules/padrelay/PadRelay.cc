// PadRelay.dll: plugs virtual Xbox 360 pads into slots 1 to 4 of the pad bus, writes their state
// and reads their motors and LED, through the bus's device interface and I/O control requests.
//
// The library has no lock of its own: its callers serialise their calls (the input library calls
// it under its pad lock). The bus handle is opened on first use and kept; the local plugged flags
// are the only record of which slots this process plugged.
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/Export.h"
#include "common/PadBusControl.h"
#include "common/PadRelayApi.h"
#include "platform/DeviceInterface.h"
#include "platform/LastError.h"

namespace {

// The caller's buffer for the device path.
constexpr size_t kPathBufferSize = 272;

std::unique_ptr<platform::DeviceHandle> bus;
int32_t plugged[5] = {};         // by slot; [0] unused
XInputGamepad padState[5] = {};  // the last state written, by slot

bool ValidSlot(uint32_t slot) {
  return slot >= 1 && slot <= 4;
}

// The first present bus interface's path into the 272-byte buffer; -1 when there is none or the
// path (with its NUL) does not fit.
int FindPadBusPath(char (&buffer)[kPathBufferSize]) {
  const std::vector<std::string> paths = platform::PresentDeviceInterfaces(kPadBusInterfaceClass);
  if (paths.empty() || paths.front().size() + 1 > kPathBufferSize)
    return -1;
  std::memcpy(buffer, paths.front().c_str(), paths.front().size() + 1);
  return static_cast<int>(paths.front().size() + 1);
}

bool OpenPadBus() {
  if (bus)
    return true;
  char path[kPathBufferSize];
  if (FindPadBusPath(path) < 0)
    return false;
  bus = platform::DeviceHandle::Open(path);
  return bus != nullptr;
}

// One request; a bus that has gone is closed, so the next use looks for it again.
bool Request(uint32_t code,
             const void* in,
             uint32_t inSize,
             void* out,
             uint32_t outSize,
             uint32_t* returned) {
  if (!OpenPadBus())
    return false;
  uint32_t got = 0;
  const bool ok = bus->IoControl(code, in, inSize, out, outSize, &got);
  if (!ok && platform::GetLastError() == platform::kErrorNotReady)
    bus.reset();
  if (returned != nullptr)
    *returned = got;
  return ok;
}

// A query answering a uint32; a short answer is a failure.
bool QueryWord(uint32_t code, uint32_t slot, uint32_t* value) {
  const uint8_t in = static_cast<uint8_t>(slot);
  uint32_t returned = 0;
  uint8_t out[4] = {};
  if (!Request(code, &in, 1, out, sizeof out, &returned) || returned != sizeof out)
    return false;
  *value = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
  return true;
}

void PutWord(uint8_t* p, uint32_t v) {
  p[0] = v & 0xFF;
  p[1] = (v >> 8) & 0xFF;
  p[2] = (v >> 16) & 0xFF;
  p[3] = (v >> 24) & 0xFF;
}

bool PlugRequest(uint32_t code, uint32_t slot, uint32_t flags) {
  uint8_t in[kPadBusPlugInSize] = {};
  PutWord(in, kPadBusPlugInSize);
  PutWord(in + 4, slot);
  PutWord(in + 8, flags);
  return Request(code, in, sizeof in, nullptr, 0, nullptr);
}

// Writes the slot's state and takes the bus's feedback; false when the request fails or the
// answer is short.
bool ExchangePadReport(uint32_t slot, uint8_t (&feedback)[kPadBusFeedbackSize]) {
  if (!ValidSlot(slot) || !plugged[slot])
    return false;
  const XInputGamepad& s = padState[slot];
  uint8_t in[kPadBusReportSize] = {};
  PutWord(in, kPadBusReportSize);
  PutWord(in + 4, slot);
  in[8] = 0x00;
  in[9] = 0x14;
  const uint16_t words[] = {s.buttons,
                            static_cast<uint16_t>(s.left_trigger | (s.right_trigger << 8)),
                            static_cast<uint16_t>(s.thumb_lx),
                            static_cast<uint16_t>(s.thumb_ly),
                            static_cast<uint16_t>(s.thumb_rx),
                            static_cast<uint16_t>(s.thumb_ry)};
  for (int i = 0; i < 6; ++i) {
    in[10 + 2 * i] = words[i] & 0xFF;
    in[11 + 2 * i] = words[i] >> 8;
  }
  uint32_t returned = 0;
  return Request(kIoctlPadBusReport, in, sizeof in, feedback, sizeof feedback, &returned) &&
         returned == sizeof feedback;
}

int SendPadReport(uint32_t slot) {
  uint8_t feedback[kPadBusFeedbackSize];
  return ExchangePadReport(slot, feedback) ? 1 : 0;
}

template <typename Setter>
int SetAxis(uint32_t slot, Setter set) {
  if (!ValidSlot(slot))
    return 0;
  set(padState[slot]);
  return SendPadReport(slot);
}

}  // namespace

TOLVANE_EXPORT int kry_CreateXboxDevice(uint32_t slot) {
  char path[kPathBufferSize];
  if (!ValidSlot(slot) || FindPadBusPath(path) < 0)
    return 0;
  // The bus's view before the plug-in; it does not change what follows.
  uint8_t empty = 0;
  uint32_t value = 0;
  Request(kIoctlPadBusEmptySlots, nullptr, 0, &empty, 1, nullptr);
  QueryWord(kIoctlPadBusIsPlugged, slot, &value);
  QueryWord(kIoctlPadBusSlotOwner, slot, &value);
  if (PlugRequest(kIoctlPadBusPlugIn, slot, 0))
    plugged[slot] = 1;
  uint32_t isPlugged = 0;
  uint32_t owner = 0;
  const bool ours = QueryWord(kIoctlPadBusIsPlugged, slot, &isPlugged) && isPlugged != 0 &&
                    QueryWord(kIoctlPadBusSlotOwner, slot, &owner) && owner != 0 &&
                    owner == static_cast<uint32_t>(getpid());
  return ours ? 1 : 0;
}

TOLVANE_EXPORT int kry_DestoryXboxDevice(uint32_t slot) {
  if (!ValidSlot(slot) || !PlugRequest(kIoctlPadBusUnplug, slot, 1))
    return 0;
  plugged[slot] = 0;
  return 1;
}

TOLVANE_EXPORT int kry_CheckDeviceStatus(uint32_t slot) {
  return ValidSlot(slot) && plugged[slot] ? 0 : 1;
}

TOLVANE_EXPORT int kry_SetXboxKey(uint32_t slot, const XInputGamepad* state) {
  if (!ValidSlot(slot) || state == nullptr)
    return 0;
  padState[slot] = *state;
  return SendPadReport(slot);
}

TOLVANE_EXPORT int kry_SetAxisX(uint32_t slot, int16_t value) {
  return SetAxis(slot, [&](XInputGamepad& s) { s.thumb_lx = value; });
}

TOLVANE_EXPORT int kry_SetAxisY(uint32_t slot, int16_t value) {
  return SetAxis(slot, [&](XInputGamepad& s) { s.thumb_ly = value; });
}

TOLVANE_EXPORT int kry_SetAxisRx(uint32_t slot, int16_t value) {
  return SetAxis(slot, [&](XInputGamepad& s) { s.thumb_rx = value; });
}

TOLVANE_EXPORT int kry_SetAxisRy(uint32_t slot, int16_t value) {
  return SetAxis(slot, [&](XInputGamepad& s) { s.thumb_ry = value; });
}

TOLVANE_EXPORT void kry_GetVibration(uint32_t slot, uint16_t* out) {
  uint8_t feedback[kPadBusFeedbackSize];
  if (out == nullptr || !ExchangePadReport(slot, feedback))
    return;
  const bool valid = feedback[1] == kPadBusFeedbackValid;
  out[0] = valid ? static_cast<uint16_t>(feedback[3] << 8) : 0;
  out[1] = valid ? static_cast<uint16_t>(feedback[4] << 8) : 0;
}

TOLVANE_EXPORT void kry_GetLedNumber(uint32_t slot, uint8_t* out) {
  uint8_t feedback[kPadBusFeedbackSize];
  if (out == nullptr || !ExchangePadReport(slot, feedback))
    return;
  *out = static_cast<uint8_t>(feedback[8] + 1);
}
