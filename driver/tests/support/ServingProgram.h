// The user-mode side of the control interface, as a serving program drives it: one handle, a
// semaphore and an event of its process, plug-in records and FETCH/COMPLETE buffers in its
// user memory.
//
// Calling thread: any; each call acts for the program's process. Not thread-safe by itself
// except Fetch and Complete, which several threads may call at once (as the real program may).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Vhub.h"
#include "model/KernelModel.h"

namespace vhubtest {

struct Fetched {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  ULONG returned = 0;
  VhubRequestHeader header{};
  std::vector<uint8_t> data;  // the OUT data after the header
};

// A plug-in record for the IDs (wide texts; lists separated by '\n').
std::vector<uint8_t> PlugInRecord(uint64_t semaphore,
                                  uint64_t event,
                                  int32_t wanted,
                                  const std::u16string& deviceId,
                                  const std::u16string& hardwareIds,
                                  const std::u16string& compatibleIds);

class ServingProgram {
 public:
  // `semaphoreLimit` bounds the program's request semaphore.
  explicit ServingProgram(bool privileged = true, LONG semaphoreLimit = 1000);
  ~ServingProgram();

  kmodel::Process& process() { return process_; }
  HANDLE semaphore() const { return semaphore_; }
  HANDLE event() const { return event_; }
  PKSEMAPHORE semaphoreObject() { return static_cast<PKSEMAPHORE>(process_.Object(semaphore_)); }

  NTSTATUS Open();
  void Close();
  bool open() const { return file_ != nullptr; }

  // Raw control request from this process's user memory.
  NTSTATUS Control(ULONG code,
                   const std::vector<uint8_t>& in,
                   ULONG outLength,
                   std::vector<uint8_t>* out,
                   ULONG* returned);

  // Plugs in a device with these IDs and an optional descriptor table; *number is the device
  // number returned.
  NTSTATUS Plug(int32_t wanted,
                const std::vector<uint8_t>& table = {},
                ULONG* number = nullptr,
                const std::u16string& hardwareIds = u"USB\\VID_1209&PID_0001\nUSB\\VID_1209");
  NTSTATUS Unplug();

  // FETCH with an output buffer of `size` bytes whose bytes start as `fill`; writing byte
  // faultAt of it faults when >= 0.
  Fetched Fetch(ULONG size = 4096, uint8_t fill = 0, long faultAt = -1);
  // COMPLETE with the header and data; a fault at byte `faultAt` of the input when >= 0.
  NTSTATUS Complete(const VhubRequestHeader& header,
                    const std::vector<uint8_t>& data = {},
                    long faultAt = -1);

  // Waits (bounded) for the semaphore, as the program waits for a request.
  bool WaitRequest(uint32_t timeoutMs = 5000);

 private:
  kmodel::Process process_;
  HANDLE semaphore_;
  HANDLE event_;
  PFILE_OBJECT file_ = nullptr;
};

}  // namespace vhubtest
