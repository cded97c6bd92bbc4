/*
 * Acts as a user-mode process on the driver's control interface: each call enters a ProcessScope
 * for the program's process, so buffers come from its user memory and its handles resolve there.
 * Plug sends a plug-in record with the descriptor table appended, and Fetch and Complete move
 * request headers and data through the FETCH and COMPLETE control codes. Every control call passes
 * file_, which only Open sets.
 */
#include "support/ServingProgram.h"

#include <cstring>

#include "model/IoManager.h"

namespace vhubtest {
namespace {

// Turns the '\n' separators into NULs and copies at most 520 bytes, the width of each field (20,
// 540 and 1060 are 520 apart). For example, u"A\nB" becomes A, 0, B, and the record's zeros after
// it end the list.
void PutText(std::vector<uint8_t>* record, size_t offset, const std::u16string& text) {
  std::u16string list = text;
  for (auto& c : list) {
    if (c == u'\n')
      c = 0;
  }
  size_t bytes = std::min(list.size() * 2, size_t(520));
  std::memcpy(record->data() + offset, list.data(), bytes);
}

}  // namespace

std::vector<uint8_t> PlugInRecord(uint64_t semaphore,
                                  uint64_t event,
                                  int32_t wanted,
                                  const std::u16string& deviceId,
                                  const std::u16string& hardwareIds,
                                  const std::u16string& compatibleIds) {
  // Layout: the semaphore handle at 0, the event handle at 8, wanted at 16, then three wide-text
  // fields from 20. Every byte not written stays zero.
  std::vector<uint8_t> record(sizeof(VhubPlugIn), 0);
  std::memcpy(record.data(), &semaphore, 8);
  std::memcpy(record.data() + 8, &event, 8);
  std::memcpy(record.data() + 16, &wanted, 4);
  PutText(&record, 20, deviceId);
  PutText(&record, 540, hardwareIds);
  PutText(&record, 1060, compatibleIds);
  return record;
}

ServingProgram::ServingProgram(bool privileged, LONG semaphoreLimit) : process_(privileged) {
  // The semaphore starts at count 0, so WaitRequest has nothing to take until the driver releases
  // it.
  semaphore_ = process_.CreateSemaphore(0, semaphoreLimit, SEMAPHORE_MODIFY_STATE | SYNCHRONIZE);
  event_ = process_.CreateEvent(false, EVENT_MODIFY_STATE | SYNCHRONIZE);
}

ServingProgram::~ServingProgram() {
  Close();
}

NTSTATUS ServingProgram::Open() {
  kmodel::ProcessScope scope(&process_);
  return kmodel::OpenInterface(kVhubControlInterface, &file_);
}

void ServingProgram::Close() {
  // Clearing file_ makes a second Close, including the destructor's, do nothing.
  if (!file_)
    return;
  kmodel::ProcessScope scope(&process_);
  kmodel::CloseFile(file_);
  file_ = nullptr;
}

NTSTATUS ServingProgram::Control(ULONG code,
                                 const std::vector<uint8_t>& in,
                                 ULONG outLength,
                                 std::vector<uint8_t>* out,
                                 ULONG* returned) {
  kmodel::ProcessScope scope(&process_);
  uint8_t* input = nullptr;
  // Empty input goes down as a null pointer with length 0, and outLength 0 gives a null output
  // buffer.
  if (!in.empty()) {
    input = process_.AllocUser(in.size());
    std::memcpy(input, in.data(), in.size());
  }
  uint8_t* output = outLength ? process_.AllocUser(outLength) : nullptr;
  ULONG r = 0;
  NTSTATUS s = kmodel::DeviceControl(file_, code, input, static_cast<ULONG>(in.size()), output,
                                     outLength, &r);
  // out receives all outLength bytes, not only the r bytes the driver reported. With outLength 0
  // it becomes empty.
  if (out)
    out->assign(output, output + outLength);
  if (returned)
    *returned = r;
  return s;
}

NTSTATUS ServingProgram::Plug(int32_t wanted,
                              const std::vector<uint8_t>& table,
                              ULONG* number,
                              const std::u16string& hardwareIds) {
  // The handles travel as their numeric values in the 64-bit fields. The compatible IDs are two
  // entries that PutText separates with a NUL.
  std::vector<uint8_t> in = PlugInRecord(
      reinterpret_cast<uintptr_t>(semaphore_), reinterpret_cast<uintptr_t>(event_), wanted,
      u"USB\\VID_1209&PID_0001", hardwareIds, u"USB\\Class_03\nUSB\\Class_03&SubClass_01");
  // The descriptor table follows the fixed-size record directly in the same input buffer.
  in.insert(in.end(), table.begin(), table.end());
  std::vector<uint8_t> out;
  ULONG returned = 0;
  NTSTATUS s = Control(IOCTL_VHUB_PLUGIN, in, 4, &out, &returned);
  // The device number is copied only when the driver reported exactly 4 bytes back.
  if (number && returned == 4)
    std::memcpy(number, out.data(), 4);
  return s;
}

NTSTATUS ServingProgram::Unplug() {
  return Control(IOCTL_VHUB_UNPLUG, {}, 0, nullptr, nullptr);
}

Fetched ServingProgram::Fetch(ULONG size, uint8_t fill, long faultAt) {
  kmodel::ProcessScope scope(&process_);
  Fetched f;
  uint8_t* out = process_.AllocUser(size, faultAt);
  // Bytes the driver does not write keep the fill value. With faultAt >= 0, writing that byte of
  // the allocation faults.
  std::memset(out, fill, size);
  f.status =
      kmodel::DeviceControl(file_, IOCTL_VHUB_FETCH_REQUEST, nullptr, 0, out, size, &f.returned);
  // The header is copied whenever the buffer can hold one, even after a failed call. Data is taken
  // only for bytes returned beyond the header: header size plus 16 gives 16 data bytes.
  if (size >= sizeof(VhubRequestHeader))
    std::memcpy(&f.header, out, sizeof(f.header));
  if (f.returned > sizeof(VhubRequestHeader)) {
    f.data.assign(out + sizeof(VhubRequestHeader), out + f.returned);
  }
  return f;
}

NTSTATUS ServingProgram::Complete(const VhubRequestHeader& header,
                                  const std::vector<uint8_t>& data,
                                  long faultAt) {
  kmodel::ProcessScope scope(&process_);
  // Header and data share one contiguous user buffer, and faultAt counts from its start.
  size_t size = sizeof(header) + data.size();
  uint8_t* in = process_.AllocUser(size, faultAt);
  std::memcpy(in, &header, sizeof(header));
  if (!data.empty())
    std::memcpy(in + sizeof(header), data.data(), data.size());
  ULONG returned = 0;
  return kmodel::DeviceControl(file_, IOCTL_VHUB_COMPLETE_REQUEST, in, static_cast<ULONG>(size),
                               nullptr, 0, &returned);
}

bool ServingProgram::WaitRequest(uint32_t timeoutMs) {
  // A successful wait takes one count of the semaphore, which stands for one request the driver
  // announced.
  return kmodel::WaitObject(process_.Object(semaphore_), timeoutMs);
}

}  // namespace vhubtest
