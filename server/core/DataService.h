// The server's binding of TolvaneData.dll: its three plain exports. The library is never
// released.
//
// Threads: Init and Uninit run on the telemetry start thread, Stop on the Conductor's thread at
// the server's end; SendErrMsg on any thread (the library takes concurrent calls).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "common/ReportRecords.h"
#include "server/core/LibraryEntries.h"

namespace Sarvon {

class DataService {
 public:
  // Null when the library or one of its three exports is missing.
  static std::unique_ptr<DataService> Create();

  // True once the library has logged in.
  bool Init();
  void Uninit();
  // Ends the telemetry session for good: the library joins its threads (a login in progress
  // ends first, within its time-outs). A later Init does nothing and returns true, so the
  // start thread's retries end.
  void Stop();
  // Hands one report record of the given kind over; the library copies it before returning.
  bool SendErrMsg(const void* record, int32_t kind);

 private:
  DataService() = default;
  bool Load();

  LibraryEntries<InitSarvonDataFunc, UninitSarvonDataFunc> entries_;
  SendErrMsgFunc sendErrMsg_ = nullptr;
  std::atomic<bool> stopped_{false};
};

}  // namespace Sarvon
